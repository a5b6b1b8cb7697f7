/*
 * Moves the settings record between memory and the registry, driven by two ordered tables that tie
 * each value name to a member of the record. Loading runs in two phases: the first settles
 * ItsAGirl alone, the second walks kLoadOrder, reading each value and creating the missing ones
 * from what the record holds. Command-line overrides belong after both, and saving walks
 * kSaveOrder. The PIN takes its own path: its text goes through the pin store while the registry
 * holds a marker, and pinKeyringUnread carries what loading learned about the keyring to the
 * moment of saving.
 */
#include "pemro/connection/settings.h"

#include <cstdint>
#include <string>

#include "log/log.h"
#include "platform/registry.h"

namespace pemro {

namespace {

using platform::Registry;
using platform::RegKey;
using platform::RegValue;

// The stored texts fit a 256-byte buffer with their terminating NUL.
constexpr std::size_t kMaxText = 255;

// Selects the stored form and the code path: a DWORD, a string, or the PIN with its marker and
// keyring.
enum class Kind { Number, Text, Pin };

// One row of a table. The kind decides which member pointer is dereferenced, and the other one is
// null, so rows are built with the helpers below to keep kind and pointer in step.
struct Entry {
    const char* name;
    Kind kind;
    int SettingsRecord::*number;
    std::string SettingsRecord::*text;
    const char* message; // shown when writing the value fails
};

constexpr Entry Number(const char* name, int SettingsRecord::*member, const char* message)
{
    return {name, Kind::Number, member, nullptr, message};
}

constexpr Entry Text(const char* name, std::string SettingsRecord::*member, const char* message)
{
    return {name, Kind::Text, nullptr, member, message};
}

// The name is fixed because ReadPin queries that same value name. ReadEntry and WriteEntry handle
// this kind without using the member pointer.
constexpr Entry Pin(const char* message)
{
    return {"CPIN_pin", Kind::Pin, nullptr, &SettingsRecord::CPIN_pin, message};
}

using R = SettingsRecord;

// Shared by many rows of the load table, so these notices do not tell which value failed; the log
// line written in LoadEntry does.
constexpr const char* kSetPort = "failed to set port registry value";
constexpr const char* kCreatePort = "failed to create port registry value";

// The second loading phase, in order, with the message shown when a missing value cannot be created.
constexpr Entry kLoadOrder[] = {
    Text("ComPort", &R::ComPort, kSetPort),
    Text("ComSpeed", &R::ComSpeed, kSetPort),
    Number("ComParity", &R::ComParity, kCreatePort),
    Number("ComDataBits", &R::ComDataBits, kCreatePort),
    Number("ComStopBits", &R::ComStopBits, kCreatePort),
    Number("ComFlowControl", &R::ComFlowControl, kCreatePort),
    Number("IsUSBSerialPort", &R::IsUSBSerialPort, kCreatePort),
    Number("IsVorelUSBModem", &R::IsVorelUSBModem, kCreatePort),
    Number("AutoEnterPIN", &R::AutoEnterPIN, kCreatePort),
    Pin(kSetPort),
    Number("AutoEnterAPN", &R::AutoEnterAPN, kCreatePort),
    Text("CGDCONT_ip_apn", &R::CGDCONT_ip_apn, kSetPort),
    Number("AutoCheckMyPhoneNbr", &R::AutoCheckMyPhoneNbr, kCreatePort),
    Text("MyPhoneNbr", &R::MyPhoneNbr, kSetPort),
    Number("SendInitialATCommands", &R::SendInitialATCommands,
           "failed to set SendInitialATCommands registry value"),
    Number("ByPass", &R::ByPass, "failed to set Bypass registry value"),
    Number("DTRLowHighAfterReboot", &R::DTRLowHighAfterReboot,
           "failed to set DTRLowHighAfterReboot registry value"),
    Number("showAlways", &R::showAlways, "failed to set showAlways registry value"),
    Number("TimerSeq", &R::TimerSeq, kSetPort),
    Number("EnableHexTabLog", &R::EnableHexTabLog, "failed to create Enable Hex Tab Log value"),
    Number("TimeInMainTab", &R::TimeInMainTab, "failed to create Time In Main Tab value"),
    Number("TimeInMainTabOUT", &R::TimeInMainTabOUT, "failed to create Time In Main Tab OUT value"),
    Number("Show_Chk_Text_Vs_Hex", &R::Show_Chk_Text_Vs_Hex, "failed to create Enable Hex Input value"),
    Number("Hide_Unhide_0", &R::Hide_Unhide_0, "failed to set Hide_Unhide_0 registry value"),
    Number("Hide_Unhide_1", &R::Hide_Unhide_1, "failed to set Hide_Unhide_1 registry value"),
    Number("Hide_Unhide_2", &R::Hide_Unhide_2, "failed to set Hide_Unhide_2 registry value"),
    Number("ServerAllowsProgramCommands", &R::ServerAllowsProgramCommands,
           "failed to set ServerAllowsProgramCommands registry value"),
    Text("ServerListenAddress", &R::ServerListenAddress, "failed to set ServerListenAddress registry value"),
    Number("ServerMaxFileSize", &R::ServerMaxFileSize, "failed to set ServerMaxFileSize registry value"),
};

// What the main window writes when it closes, in order, with the message of each failure. AutoEnterPIN
// is among them, or a choice made in the settings dialog would be lost at the next start.
constexpr Entry kSaveOrder[] = {
    Text("ComPort", &R::ComPort, "failed to set COM port registry value"),
    Text("ComSpeed", &R::ComSpeed, "failed to set COM speed registry value"),
    Number("ComParity", &R::ComParity, "failed to set COM parity registry value"),
    Number("ComDataBits", &R::ComDataBits, "failed to set COM data bits registry value"),
    Number("ComStopBits", &R::ComStopBits, "failed to set COM stop bits registry value"),
    Number("ComFlowControl", &R::ComFlowControl, "failed to create COM flow control registry value"),
    Number("IsUSBSerialPort", &R::IsUSBSerialPort,
           "failed to set Current Selected COM Port Is USB Serial Port registry value"),
    Number("IsVorelUSBModem", &R::IsVorelUSBModem,
           "failed to set Current Selected COM Port Is Vorel USB Modem registry value"),
    Number("AutoEnterPIN", &R::AutoEnterPIN, "failed to set Auto Enter PIN registry value"),
    Pin("failed to set CPIN PIN registry value"),
    Number("AutoEnterAPN", &R::AutoEnterAPN, "failed to set Auto Enter APN registry value"),
    Text("CGDCONT_ip_apn", &R::CGDCONT_ip_apn, "failed to set CGDCONT IP APN registry value"),
    Number("AutoCheckMyPhoneNbr", &R::AutoCheckMyPhoneNbr,
           "failed to set Auto Check Phone Nbr registry value"),
    Text("MyPhoneNbr", &R::MyPhoneNbr, "failed to set Own Phone Nbr registry value"),
    Number("ItsAGirl", &R::ItsAGirl, "failed to set secr000 registry value"),
    Number("SendInitialATCommands", &R::SendInitialATCommands, "failed to set secr00 registry value"),
    Number("ByPass", &R::ByPass, "failed to set secr01 registry value"),
    Number("DTRLowHighAfterReboot", &R::DTRLowHighAfterReboot, "failed to set secr02 registry value"),
    Number("showAlways", &R::showAlways, "failed to set secr04 registry value"),
    Number("TimerSeq", &R::TimerSeq, "failed to set TimerSeq registry value"),
    Number("Show_Chk_Text_Vs_Hex", &R::Show_Chk_Text_Vs_Hex,
           "failed to set Show Chk Text Vs Hex registry value"),
    Number("EnableHexTabLog", &R::EnableHexTabLog, "failed to set Enable Hex Tab Log registry value"),
    Number("TimeInMainTab", &R::TimeInMainTab, "failed to set Time In Main Tab registry value"),
    Number("TimeInMainTabOUT", &R::TimeInMainTabOUT, "failed to set Time In Main Tab OUT registry value"),
    Number("Hide_Unhide_0", &R::Hide_Unhide_0, "failed to set File Custom 0 visibility registry value"),
    Number("Hide_Unhide_1", &R::Hide_Unhide_1, "failed to set File Custom 1 visibility registry value"),
    Number("Hide_Unhide_2", &R::Hide_Unhide_2, "failed to set File Custom 2 visibility registry value"),
    Number("ServerAllowsProgramCommands", &R::ServerAllowsProgramCommands,
           "failed to set ServerAllowsProgramCommands registry value"),
    Text("ServerListenAddress", &R::ServerListenAddress, "failed to set ServerListenAddress registry value"),
    Number("ServerMaxFileSize", &R::ServerMaxFileSize, "failed to set ServerMaxFileSize registry value"),
};

// Only Missing makes the loading code write a default; Unusable exists so that a stored value is
// not overwritten merely because it could not be read.
enum class Read {
    Done,     // the member holds the stored value
    Missing,  // no such value: create it
    Unusable, // present but not usable, or the hive could not be read: the member keeps its value
};

// The raw value; Missing only when the value is surely not there.
Read Query(const RegKey& key, const char* name, RegValue& value)
{
    const long rc = Registry::QueryValue(key, name, value);
    if (rc == platform::kRegSuccess)
        return Read::Done;
    // Told apart from the other errors because it alone permits creating the value. Any other code
    // is logged and becomes Unusable.
    if (rc == platform::kRegFileNotFound)
        return Read::Missing;
    LOG_WRN("settings: ", name, " not read: ", Registry::LastErrorText());
    return Read::Unusable;
}

void LogIgnored(const char* name, const char* why)
{
    LOG_WRN("settings: ", name, " ignored (", why, "); its default stays");
}

Read ReadNumber(const RegKey& key, const char* name, int& member)
{
    RegValue value;
    if (Read r = Query(key, name, value); r != Read::Done)
        return r;
    // The size is checked along with the type, as the loop below reads exactly bytes 0 to 3.
    if (value.type != platform::kRegDword || value.data.size() != 4) {
        LogIgnored(name, "not a number");
        return Read::Unusable;
    }
    // The bytes are stored lowest first: 00 C2 01 00 gives 0x0001C200, which is 115200. The step
    // through unsigned char keeps a byte above 0x7F from being sign-extended into the higher bits.
    uint32_t number = 0;
    for (std::size_t i = 0; i < 4; ++i)
        number |= static_cast<uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
    // A stored 0xFFFFFFFF becomes -1 here, and the cast back in WriteEntry stores the same four
    // bytes again, so negative numbers survive a round trip.
    member = static_cast<int>(number);
    return Read::Done;
}

// The text of a string value that fits the stored limit.
bool TextOf(const RegValue& value, std::string& text)
{
    if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz)
        return false;
    // 256 bytes are allowed for 255 characters and the NUL. This first test also avoids copying an
    // overlong value.
    if (value.data.size() > kMaxText + 1)
        return false;
    // Cuts at the first NUL, or keeps everything when there is none: the five bytes of "COM3" with
    // its NUL give four characters.
    std::string candidate = value.data.substr(0, value.data.find('\0'));
    // Still needed after the size test: 256 bytes without a NUL pass that one but make a text of
    // 256 characters.
    if (candidate.size() > kMaxText)
        return false;
    // Assigned only once all tests have passed, so a refused value leaves the caller's text,
    // usually the default, untouched.
    text = std::move(candidate);
    return true;
}

// Works as ReadNumber does: the member changes only when Done is returned.
Read ReadText(const RegKey& key, const char* name, std::string& member)
{
    RegValue value;
    if (Read r = Query(key, name, value); r != Read::Done)
        return r;
    if (!TextOf(value, member)) {
        LogIgnored(name, "not a text of at most 255 characters");
        return Read::Unusable;
    }
    return Read::Done;
}

// An empty binary CPIN_pin marks a PIN kept in the keyring. A text is the clear PIN of an earlier version
// (replaced at close); other content cannot be read here and gives an empty PIN.
Read ReadPin(const RegKey& key, SettingsRecord& record, IPinStore& pins)
{
    RegValue value;
    if (Read r = Query(key, "CPIN_pin", value); r != Read::Done) {
        // Set for a missing value as well as for a failed query, since the keyring has not been
        // asked yet. After a missing value LoadEntry writes the marker and calls this again, which
        // then does ask it.
        record.pinKeyringUnread = true;
        return r;
    }
    // Starts from an empty PIN marked as unread; only the two branches that obtain a PIN lift the
    // mark. Unlike the number and text readers, this one drops the member's former content once a
    // value is present.
    record.CPIN_pin.clear();
    record.pinKeyringUnread = true;
    if (value.type == platform::kRegBinary && value.data.empty()) {
        std::string pin;
        if (pins.Load(pin) == PinStoreResult::Stored) {
            record.CPIN_pin = std::move(pin);
            record.pinKeyringUnread = false;
        }
        // Done even when the keyring gave nothing, because the marker itself was valid. The
        // failure lives on in pinKeyringUnread.
        return Read::Done;
    }
    // TextOf fills the PIN directly. The mark is lifted because the PIN is now known, so emptying
    // it later may clear the keyring.
    if (TextOf(value, record.CPIN_pin)) {
        record.pinKeyringUnread = false;
        return Read::Done;
    }
    LogIgnored("CPIN_pin", "not readable here");
    return Read::Unusable;
}

Read ReadEntry(const RegKey& key, const Entry& entry, SettingsRecord& record, IPinStore& pins)
{
    switch (entry.kind) {
    case Kind::Number:
        return ReadNumber(key, entry.name, record.*entry.number);
    case Kind::Text:
        return ReadText(key, entry.name, record.*entry.text);
    case Kind::Pin:
        return ReadPin(key, record, pins);
    }
    // Reached only with a kind outside the enumeration; Unusable then keeps the member and writes
    // nothing.
    return Read::Unusable;
}

// The one place that maps a member to its stored form, used both to create defaults while loading
// and to save at close. It returns the registry's code and leaves the log and the notice to the
// caller.
long WriteEntry(const RegKey& key, const Entry& entry, const SettingsRecord& record)
{
    switch (entry.kind) {
    case Kind::Number:
        return Registry::SetDword(key, entry.name, static_cast<uint32_t>(record.*entry.number));
    case Kind::Text:
        return Registry::SetString(key, entry.name, record.*entry.text);
    case Kind::Pin:
        // Never the PIN itself: only the marker that it lives in the keyring.
        return Registry::SetValue(key, entry.name, platform::kRegBinary, std::string());
    }
    return platform::kRegInvalidParameter;
}

// Any failure to open leads to an attempt to create, not just a key that is absent. The caller
// shows the notice; here the reason is only logged.
bool OpenOrCreateKey(RegKey& key)
{
    if (Registry::OpenKey(RegKey::CurrentUser(), kSettingsKey, platform::RegAccess::ReadWrite, key) ==
        platform::kRegSuccess)
        return true;
    if (Registry::CreateKey(RegKey::CurrentUser(), kSettingsKey, key) == platform::kRegSuccess)
        return true;
    LOG_WRN("settings: key not created: ", Registry::LastErrorText());
    return false;
}

// Reads one value, creating it from the record when it is missing. False when the creation failed.
bool LoadEntry(const RegKey& key, const Entry& entry, SettingsRecord& record, IPinStore& pins,
               INotice& notice)
{
    // Unusable counts as success here: start-up goes on with the default, and the stored value
    // stays as it is until the next save.
    if (ReadEntry(key, entry, record, pins) != Read::Missing)
        return true;
    // The value just created is read back. For numbers and texts this should yield what was
    // written; for the PIN it is the step that finds one already in the keyring although the
    // registry had no marker.
    if (WriteEntry(key, entry, record) != platform::kRegSuccess) {
        LOG_WRN("settings: ", entry.name, " not created: ", Registry::LastErrorText());
        notice.Show(entry.message, NoticeIcon::Warning);
        return false;
    }
    (void)ReadEntry(key, entry, record, pins);
    return true;
}

// The PIN goes to the keyring, or is cleared there when it was emptied; a keyring that could not be read
// at start is left alone, as an empty PIN then says nothing about it.
void StorePin(const SettingsRecord& record, INotice& notice, IPinStore& pins)
{
    // Begins as Stored so that leaving the keyring alone shows no notice. Three cases follow: a
    // PIN is saved, an empty PIN clears the keyring if it was read, and an empty PIN with the
    // unread mark does nothing.
    PinStoreResult result = PinStoreResult::Stored;
    if (!record.CPIN_pin.empty())
        result = pins.Save(record.CPIN_pin);
    else if (!record.pinKeyringUnread)
        result = pins.Clear();
    // Without a keyring the PIN is simply not kept (the store logs it); a keyring that refused is worth
    // telling, or the next connection would silently go without a PIN.
    if (result == PinStoreResult::Failed)
        notice.Show("failed to store the SIM PIN in the keyring", NoticeIcon::Warning);
}

} // namespace

// Handles one value on its own, ahead of the table walk, and leaves the key in existence for the
// second phase.
SettingsResult LoadSettingsFirstPhase(SettingsRecord& record, INotice& notice)
{
    RegKey key;
    if (!OpenOrCreateKey(key)) {
        notice.Show("failed to create port registry", NoticeIcon::Warning);
        return SettingsResult::SkipStartUp;
    }
    const Entry itsAGirl = Number("ItsAGirl", &R::ItsAGirl, "failed to set ItsAGirl registry value");
    // Starts as the record's number, so an unusable stored value ends with the record unchanged.
    int value = record.ItsAGirl;
    Read r = ReadNumber(key, itsAGirl.name, value);
    // The same create and read back as in LoadEntry, written out because no pin store is available
    // in this phase.
    if (r == Read::Missing) {
        if (Registry::SetDword(key, itsAGirl.name, static_cast<uint32_t>(record.ItsAGirl)) !=
            platform::kRegSuccess) {
            LOG_WRN("settings: ItsAGirl not created: ", Registry::LastErrorText());
            notice.Show(itsAGirl.message, NoticeIcon::Warning);
            return SettingsResult::SkipStartUp;
        }
        (void)ReadNumber(key, itsAGirl.name, value);
    }
    record.ItsAGirl = value;
    return SettingsResult::Loaded;
}

// Opens the key anew and covers every record value that is stored except ItsAGirl. At the first
// value that cannot be created it stops: members already read keep their loaded values, the rest
// keep their defaults.
SettingsResult LoadSettingsSecondPhase(SettingsRecord& record, INotice& notice, IPinStore& pins)
{
    RegKey key;
    if (!OpenOrCreateKey(key)) {
        notice.Show("failed to create port registry", NoticeIcon::Warning);
        return SettingsResult::SkipStartUp;
    }
    for (const Entry& entry : kLoadOrder) {
        if (!LoadEntry(key, entry, record, pins, notice))
            return SettingsResult::SkipStartUp;
    }
    return SettingsResult::Loaded;
}

// Must run after the second phase, or loading would overwrite these values again. An empty text
// means the option was not given; the numbers are compared with a constant of their own because 0
// is a real choice, such as no parity or 8 data bits.
void ApplyCommandLineOverrides(SettingsRecord& record, const CommandLineValues& values,
                               std::string& runServerPort)
{
    if (!values.COMPORT.empty())
        record.ComPort = values.COMPORT;
    if (!values.BAUDRATE.empty())
        record.ComSpeed = values.BAUDRATE;
    if (values.PARITY != kParityNotGiven)
        record.ComParity = values.PARITY;
    if (values.DATABITS != kDataBitsNotGiven)
        record.ComDataBits = values.DATABITS;
    if (values.STOPBITS != kStopBitsNotGiven)
        record.ComStopBits = values.STOPBITS;
    if (values.FLOWCONTROL != kFlowControlNotGiven)
        record.ComFlowControl = values.FLOWCONTROL;
    if (!values.serverPort.empty())
        runServerPort = values.serverPort;
}

// Opens the key without creating it, as loading has already done so. Values written before a
// failure stay written, so the stored set can then be a mix of new and old.
SaveResult SaveSettings(const SettingsRecord& record, INotice& notice, IPinStore& pins)
{
    RegKey key;
    if (Registry::OpenKey(RegKey::CurrentUser(), kSettingsKey, platform::RegAccess::ReadWrite, key) !=
        platform::kRegSuccess) {
        LOG_WRN("settings: key not opened: ", Registry::LastErrorText());
        notice.Show("failed to open the registry", NoticeIcon::Warning);
        return SaveResult::Stopped;
    }
    for (const Entry& entry : kSaveOrder) {
        // The keyring is served before the marker is written. Its failure is shown by StorePin but
        // does not end the loop, and the marker and the values after it are still written.
        if (entry.kind == Kind::Pin)
            StorePin(record, notice, pins);
        if (WriteEntry(key, entry, record) != platform::kRegSuccess) {
            LOG_WRN("settings: ", entry.name, " not written: ", Registry::LastErrorText());
            notice.Show(entry.message, NoticeIcon::Warning);
            return SaveResult::Stopped;
        }
    }
    return SaveResult::Saved;
}

} // namespace pemro
