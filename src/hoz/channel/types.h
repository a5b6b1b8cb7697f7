#pragma once

// Channel types, as the configuration's ChnlType holds them and the channel builds its device by them.
namespace hoz {

inline constexpr int kChnlTypeRs232 = 0;
inline constexpr int kChnlTypeMoxa = 1; // IP serial converter: never present
inline constexpr int kChnlTypeTcp = 2;
inline constexpr int kChnlTypeUdp = 3;
inline constexpr int kChnlTypeVtcp = 4;
inline constexpr int kChnlTypeCmux = 5;
inline constexpr int kChnlTypeVSerial = 6;
inline constexpr int kChnlTypeUsb = 7;
inline constexpr int kChnlTypeDisk = 8;
inline constexpr int kChnlTypeImcSpi = 9;
inline constexpr int kChnlTypeFastBoot = 10;
// The module-specific serial entries; the number is also the serial variant CSerial is built with.
inline constexpr int kChnlTypeAlt1160 = 11;
inline constexpr int kChnlTypeTrox462k = 12;
inline constexpr int kChnlTypeVaak432yUsb = 13;
inline constexpr int kChnlTypeTrox452j6OwzUsb = 14;
inline constexpr int kChnlTypeTrox452jxUart = 15;
inline constexpr int kChnlTypeTrox452j6OwzUart = 16;
inline constexpr int kChnlTypeMdm9205Usb = 17;
// The type of a configuration record nothing has set: no device has it.
inline constexpr int kChnlTypeNone = 18;

constexpr bool IsModuleSerialType(int type)
{
    return type >= kChnlTypeAlt1160 && type <= kChnlTypeMdm9205Usb;
}

// The configuration file's words number three module entries their own way: its 13 ("TROX452J6_OWZ") is
// not the channel's 13 (kChnlTypeVaak432yUsb), and likewise for 12 and 14. The flasher sets ChnlType by
// the channel's numbers and never reads these words.
inline constexpr int kChnlWordVaak432y = 12;
inline constexpr int kChnlWordTrox452j6Owz = 13;
inline constexpr int kChnlWordTrox452jxUart = 14;

} // namespace hoz
