// INI files are edited by hand: both readers take any bytes, and what CIniFile saves it reads back the
// same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "hoz/support/inifile.h"
#include "platform/profile.h"
#include "scratch.h"

namespace {

using fuzzsupport::Check;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// There is no section count: every section starts on a line with '[', plus the one of names before any
// header. Indexes past the end are asked too.
void ReadEverything(const CIniFile& ini, unsigned maxSections)
{
    for (unsigned s = 0; s <= maxSections; ++s) {
        const std::string section = ini.GetSectionName(s);
        for (unsigned n = 0; n <= ini.CountNames(s); ++n) {
            const std::string name = ini.GetNameAt(s, n);
            (void)ini.GetStringAt(s, n, "");
            (void)ini.GetInt(section, name, -1);
            (void)ini.GetFloat(section, name, -1.0);
            int a = 0;
            int b = 0;
            (void)ini.GetFormatted(section, name, "%d,%d", &a, &b);
        }
        for (unsigned c = 0; c <= ini.CountSectionComments(s); ++c)
            (void)ini.GetSectionComment(s, c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = (fuzzsupport::Scratch() / "Fuzz.ini").string();
    const std::string saved = path + ".saved";
    WriteAll(path, fuzzsupport::Text(data, size));

    // The private-profile calls, reading and then changing one key.
    for (const std::string& section : platform::GetPrivateProfileSectionNames(path)) {
        for (const std::string& key : platform::GetPrivateProfileKeys(section, path)) {
            (void)platform::GetPrivateProfileString(section, key, "", path, 16);
            (void)platform::GetPrivateProfileInt(section, key, -1, path);
        }
    }
    if (platform::WritePrivateProfileString("Fuzz", "Key", "Value", path))
        Check(platform::GetPrivateProfileString("Fuzz", "Key", "", path) == "Value");
    (void)platform::WritePrivateProfileString("Fuzz", nullptr, nullptr, path);

    // CIniFile on the same bytes. Once saved, a load and a save give back the same file.
    WriteAll(path, fuzzsupport::Text(data, size));
    CIniFile ini(path);
    (void)ini.Load();
    ReadEverything(ini, static_cast<unsigned>(std::count(data, data + size, '[')) + 1);
    ini.SetFilePath(saved);
    if (!ini.Save())
        return 0;
    const std::string first = ReadAll(saved);
    CIniFile again(saved);
    (void)again.Load();
    Check(again.Save());
    Check(ReadAll(saved) == first);
    return 0;
}
