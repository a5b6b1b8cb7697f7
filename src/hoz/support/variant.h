#pragma once

// The device library is built into both programs; where the two differ, the program chooses its behaviour
// once at start-up, before it creates any library object.
namespace hoz {

enum class LibraryVariant { Yub, Pemro };

void SetLibraryVariant(LibraryVariant variant);
LibraryVariant GetLibraryVariant();
inline bool IsPemroVariant()
{
    return GetLibraryVariant() == LibraryVariant::Pemro;
}

} // namespace hoz
