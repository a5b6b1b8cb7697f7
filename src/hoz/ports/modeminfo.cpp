/*
 * Finds modems by model and reads their ports and settings. An index into ModemSubkeyList stands
 * for a modem: CountModems fills the list from the device source, the scans walk it, and
 * ReadRecord turns an index into a record. Because of this a scan calls CountModems before its
 * loop, and the getters that take an index give nothing while the list is empty. FindModemIndex
 * also wants the modem's friendly name among the present devices, and the settings methods use its
 * result to build a registry path.
 */
#include "hoz/ports/modeminfo.h"

#include "hoz/support/registryex.h"
#include "hoz/support/text.h"
#include "hoz/support/variant.h"
#include "log/log.h"

#include <algorithm>
#include <cstring>

// These two globals hold the state of the lookups. CModemInfo has no fields, so a new object
// starts with whatever an earlier one left here.
std::vector<std::string> ModemSubkeyList;
FriendlyNameCache DeviceFriendlyNameCache;

using platform::Registry;
using platform::RegKey;

namespace modeminfo {

int PortNumberFromName(const std::string& portName)
{
    // The first three characters are skipped without a check. "COM12" gives 1, then 1 * 10 + 2 =
    // 12; a character that is no digit ends the number, and a tenth digit is ignored.
    int number = 0;
    // Nine digits at most, so the number cannot overflow.
    for (size_t i = 3; i < portName.size() && i < 12 && portName[i] >= '0' && portName[i] <= '9'; ++i)
        number = number * 10 + (portName[i] - '0');
    return number;
}

} // namespace modeminfo

using modeminfo::kMaxModems;
using modeminfo::ModemRecord;

namespace {

const char* const kModemClassGuid = "{4D36E96D-E325-11CE-BFC1-08002BE10318}";

std::string ClassKey()
{
    return std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kModemClassGuid;
}

using hoz::Contains;
using hoz::UpperAscii;

// The case-sensitive test of the counting scans, on the model as stored.
bool Counted(const std::string& model)
{
    // The name lookups test the uppercased model instead, so a model spelled "ip virtual modem" is
    // counted here but skipped there. Their remaining count then does not reach 0, and ScanEnd
    // ends the loop.
    return !model.empty() && !Contains(model, "IP Virtual Modem");
}

// The end of every index scan: never past the list, whatever a count said.
int ScanEnd()
{
    return static_cast<int>(std::min<size_t>(kMaxModems, ModemSubkeyList.size()));
}

// Nothing is kept between calls: each getter asks the device source again, so two calls for one
// index can differ if the modem goes away in between. An empty key is a placeholder and is not
// looked up.
bool ReadRecord(int index, ModemRecord& record)
{
    if (index < 0 || static_cast<size_t>(index) >= ModemSubkeyList.size() || ModemSubkeyList[index].empty())
        return false;
    return modeminfo::CurrentDeviceSource()->ReadModem(ModemSubkeyList[index], record);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::Present()
{
    std::vector<std::string> names;
    if (!modeminfo::CurrentDeviceSource()->ListPresentDevices(names))
        return nullptr;
    // A listing that succeeds without devices gives an empty set, not null; callers treat only
    // null as a failure.
    return std::make_unique<DeviceInfoSet>(std::move(names));
}

void FillModemSubkeyList(const std::vector<std::string>& classKeys, int count)
{
    // A filled list is left alone even when the names differ, so indexes already handed out keep
    // their meaning.
    if (!ModemSubkeyList.empty() || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        ModemSubkeyList.push_back(static_cast<size_t>(i) < classKeys.size() ? classKeys[i] : std::string());
}

int CModemInfo::CountModems()
{
    std::vector<std::string> keys;
    int n = 0;
    if (modeminfo::CurrentDeviceSource()->ListModemKeys(keys)) {
        // When the keys cannot be listed, n stays 0 and so does the result, even with a list from
        // an earlier call; the scans then visit nothing.
        n = static_cast<int>(std::min<size_t>(keys.size(), kMaxModems));
        FillModemSubkeyList(keys, n);
    }
    // Every key counts, the last one included.
    int count = 0;
    // The keys just read only set n, while the models come from the stored list, which may be
    // older. With 5 keys now and 3 stored entries, 3 are visited.
    for (int i = 0; i < n && i < ScanEnd(); ++i) {
        if (Counted(GetModemModel(i)))
            ++count;
    }
    return count;
}

int CModemInfo::FindModemIndex(const std::string& name)
{
    std::unique_ptr<DeviceInfoSet> devices = DeviceInfoSet::Present();
    if (!devices || name.empty())
        return -1;
    std::string wanted = UpperAscii(name);
    // Must run before the loop, because it fills the list that ScanEnd measures.
    int remaining = CountModems();
    for (int i = 0; i < ScanEnd() && remaining > 0; ++i) {
        std::string model = UpperAscii(GetModemModel(i));
        if (model.empty() || Contains(model, "IP VIRTUAL MODEM"))
            continue;
        // Lowered for each modem passed, matching or not, since the count covers them all; the
        // scan can stop after the last one.
        --remaining;
        // The model must equal the name apart from case and must contain "MODEM", so a modem whose
        // model lacks that word is not found here. The presence test comes before the name
        // comparison and so fills the friendly-name cache even when the model differs.
        if (Contains(model, "MODEM") && FindPortByFriendlyName(i, devices.get()) && model == wanted &&
            GetModemPort(i) > 0)
            return i;
    }
    return -1;
}

int CModemInfo::FindModemIndexes(const std::string& name, std::vector<unsigned>& indexes)
{
    std::unique_ptr<DeviceInfoSet> devices = DeviceInfoSet::Present();
    if (!devices || name.empty())
        return -1;
    std::string wanted = UpperAscii(name);
    int remaining = CountModems();
    // The result is the highest matching index, not a count: matches at 1 and 4 return 4, and -1
    // means none. The indexes are appended to what the caller passed in.
    int last = -1;
    for (int i = 0; i < ScanEnd() && remaining > 0; ++i) {
        std::string model = UpperAscii(GetModemModel(i));
        if (model.empty() || Contains(model, "IP VIRTUAL MODEM"))
            continue;
        --remaining;
        if (Contains(model, "MODEM") && FindPortByFriendlyName(i, devices.get()) && GetModemPort(i) > 0 &&
            model == wanted) {
            indexes.push_back(static_cast<unsigned>(i));
            last = i;
        }
    }
    return last;
}

int CModemInfo::GetModemPorts(const std::string& name, std::vector<unsigned>& ports)
{
    std::vector<unsigned> indexes;
    int last = FindModemIndexes(name, indexes);
    if (last == -1)
        return -1;
    // The ports are read again here, so a modem that left after the scan adds a 0. The returned
    // value is still a modem index, not a port.
    for (unsigned index : indexes)
        ports.push_back(static_cast<unsigned>(GetModemPort(static_cast<int>(index))));
    return last;
}

int CModemInfo::FindModemsByName(const std::string& name, std::vector<int>& indexes)
{
    indexes.clear();
    if (name.empty())
        return 0;
    std::string wanted = UpperAscii(name);
    int remaining = CountModems();
    for (int i = 0; i < ScanEnd() && remaining > 0; ++i) {
        std::string model = UpperAscii(GetModemModel(i));
        if (model.empty() || Contains(model, "IP VIRTUAL MODEM"))
            continue;
        --remaining;
        // Unlike FindModemIndex, this asks neither for "MODEM" in the model nor for a present
        // device, so a caller that cares has to call FindPortByFriendlyName itself.
        if (model == wanted && GetModemPort(i) > 0)
            indexes.push_back(i);
    }
    return static_cast<int>(indexes.size());
}

bool CModemInfo::ModemExists(const std::string& name)
{
    return FindModemIndex(name) != -1;
}

int CModemInfo::GetModemPort(const std::string& name)
{
    // A name that is not found passes -1 on, which ReadRecord refuses, so the port is 0.
    return GetModemPort(FindModemIndex(name));
}

int CModemInfo::GetModemPort(int index)
{
    // The tty is the modem's own port, so its COM name answers what "AttachedTo" and the device tree's
    // "PORTNAME" answer elsewhere; a tty without a COM name has no port.
    ModemRecord record;
    if (!ReadRecord(index, record) || record.attachedTo.empty())
        return 0;
    return modeminfo::PortNumberFromName(record.attachedTo);
}

std::string CModemInfo::GetModemModel(int index)
{
    ModemRecord record;
    return ReadRecord(index, record) ? record.model : std::string();
}

std::string CModemInfo::GetModemFriendlyName(int index)
{
    ModemRecord record;
    return ReadRecord(index, record) ? record.friendlyName : std::string();
}

std::string CModemInfo::GetModemSubkeyName(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= ModemSubkeyList.size())
        return {};
    return ModemSubkeyList[index];
}

std::string CModemInfo::GetModemKeyPath(int index)
{
    // Past the list there is no modem key; the class key itself must not be read in its place.
    if (index < 0 || static_cast<size_t>(index) >= ModemSubkeyList.size())
        return {};
    return ClassKey() + "\\" + ModemSubkeyList[index];
}

std::string CModemInfo::GetModemClassGuid()
{
    return kModemClassGuid;
}

std::string CModemInfo::ReadRegistryString(const RegKey& root, const std::string& path,
                                           const std::string& value, const std::string& defaultValue)
{
    RegKey key;
    if (Registry::OpenKey(root, path, platform::RegAccess::Read, key) != platform::kRegSuccess)
        return defaultValue;
    platform::RegValue data;
    if (Registry::QueryValue(key, value, data) != platform::kRegSuccess)
        return defaultValue;
    // Another type is only logged; its data is still returned as text.
    if (data.type != platform::kRegSz && !hoz::IsPemroVariant())
        LOG_WRN("CModemInfo::ReadRegistryString", " value ", value, " of ", path, " has type ", data.type);
    // Cuts off a stored terminator and whatever follows it; without a NUL the whole data is kept.
    // A value that exists but is empty gives an empty text, not the default.
    return data.data.substr(0, data.data.find('\0'));
}

// Tells whether the modem's friendly name is among the cached device names; no port is returned.
// The devices argument matters only while the cache is unfilled.
bool CModemInfo::FindPortByFriendlyName(int index, const DeviceInfoSet* devices)
{
    std::string friendlyName = GetModemFriendlyName(index);
    FriendlyNameCache& cache = DeviceFriendlyNameCache;
    if (!cache.filled) {
        cache.names.clear();
        if (devices) {
            const auto& names = devices->FriendlyNames();
            size_t n = std::min<size_t>(names.size(), modeminfo::kMaxDevices);
            cache.names.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Set even when devices is null, so the empty cache then answers false for later calls
        // too, until a caller clears the flag.
        cache.filled = true;
        // The cap of 9999 names keeps the count within 16 bits.
        cache.count = static_cast<uint16_t>(cache.names.size());
    }
    for (const std::string& name : cache.names) {
        // A record that cannot be read has an empty friendly name, which would otherwise match a
        // device without one.
        if (!name.empty() && name == friendlyName)
            return true;
    }
    return false;
}

unsigned CModemInfo::GetModemSpeed(const std::string& name)
{
    int index = FindModemIndex(name);
    if (index == -1)
        return 0;
    CRegistryEx reg(RegKey::LocalMachine());
    if (!reg.Open(RegKey::LocalMachine(), GetModemKeyPath(index)))
        return 0;
    unsigned char dcb[255] = {};
    // The rate occupies bytes 4 to 7, so at least 8 bytes must have been read.
    if (!reg.ReadBinary("DCB", dcb, sizeof dcb) || reg.GetLastSize() < 8)
        return 0;
    // The baud-rate field of the device control block.
    unsigned rate = static_cast<unsigned>(dcb[4]) | (static_cast<unsigned>(dcb[5]) << 8) |
                    (static_cast<unsigned>(dcb[6]) << 16) | (static_cast<unsigned>(dcb[7]) << 24);
    // Bytes 00 C2 01 00 from dcb[4] on make 0x0001C200, which is 115200 and listed. A rate outside
    // the list gives 0, just as a missing modem or setting does.
    static const unsigned kRates[] = {230400, 115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 300, 110};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates) ? rate : 0;
}

namespace {

// A missing setting reads as empty, so appending it to a command string changes nothing.
std::string SettingOf(CModemInfo& info, int index, const char* value)
{
    return info.ReadRegistryString(RegKey::LocalMachine(), info.GetModemKeyPath(index) + "\\Settings", value,
                                   "");
}

} // namespace

bool CModemInfo::HasSpeakerModes(const std::string& name)
{
    int index = FindModemIndex(name);
    if (index == -1)
        return false;
    return !SettingOf(*this, index, "SpeakerMode_Dial").empty() &&
           !SettingOf(*this, index, "SpeakerMode_OFF").empty();
}

int CModemInfo::CountSpeakerVolumes(const std::string& name)
{
    int index = FindModemIndex(name);
    if (index == -1)
        return 0;
    int count = 0;
    for (const char* value : {"SpeakerVolume_Low", "SpeakerVolume_Med", "SpeakerVolume_High"}) {
        if (!SettingOf(*this, index, value).empty())
            ++count;
    }
    return count;
}

std::string CModemInfo::GetModemInitString(const std::string& name, int speakerMode)
{
    int index = FindModemIndex(name);
    if (index == -1)
        return {};
    std::string init = "AT";
    // A stored "S7=<#>" would be added as "S7=60".
    init += Replace(SettingOf(*this, index, "CallSetupFailTimer"), "<#>", "60");
    init += Replace(SettingOf(*this, index, "InactivityTimeout"), "<#>", "0");
    if (speakerMode != -1 && HasSpeakerModes(name)) {
        std::string speakerOn = SettingOf(*this, index, "SpeakerMode_Dial");
        int volumes = CountSpeakerVolumes(name);
        // Without volume settings, mode 1 still adds the speaker-on command, while modes 2 and 3
        // add nothing. The count covers all three volumes, so if just the wanted one is missing,
        // it adds an empty text and speaker-on remains.
        switch (speakerMode) {
        case 0:
            init += SettingOf(*this, index, "SpeakerMode_OFF");
            break;
        case 1:
            init += volumes > 0 ? SettingOf(*this, index, "SpeakerVolume_Low") + speakerOn : speakerOn;
            break;
        case 2:
            if (volumes > 0)
                init += SettingOf(*this, index, "SpeakerVolume_Med") + speakerOn;
            break;
        case 3:
            if (volumes > 0)
                init += SettingOf(*this, index, "SpeakerVolume_High") + speakerOn;
            break;
        default:
            if (!hoz::IsPemroVariant())
                LOG_WRN("CModemInfo::GetModemInitString", " speaker mode ", speakerMode);
            break;
        }
    }
    for (const char* value :
         {"ErrorControl_On", "Compression_On", "FlowControl_Hard", "Modulation_CCITT", "Blind_Off"})
        init += SettingOf(*this, index, value);
    // The ending is the literal text "<cr>", not a carriage return. With no settings stored the
    // result is "AT<cr>", whereas an unknown modem gives an empty string.
    return init + "<cr>";
}

std::string CModemInfo::GetModemResetString(const std::string& name)
{
    int index = FindModemIndex(name);
    if (index == -1)
        return {};
    std::string reset = ReadRegistryString(RegKey::LocalMachine(), GetModemKeyPath(index), "Reset", "");
    // A stored "none" in any case means that there is no reset command.
    return UpperAscii(reset) == "NONE" ? std::string() : reset;
}

std::string CModemInfo::GetFirstModemName()
{
    int count = CountModems();
    // The count only decides whether to scan at all; the first counted model is returned as
    // stored, without asking whether its device is present.
    for (int i = 0; i < ScanEnd() && count > 0; ++i) {
        std::string model = GetModemModel(i);
        if (Counted(model))
            return model;
    }
    return {};
}

namespace {

void FillModemNames(CModemInfo& info, IModemNameList& box)
{
    // Item 0 is deleted until the box reports a negative result, so an implementation has to
    // return one once it is empty.
    while (box.DeleteString(0) >= 0) {
    }
    int remaining = info.CountModems();
    for (int i = 0; i < ScanEnd() && remaining > 0; ++i) {
        std::string model = info.GetModemModel(i);
        if (!Counted(model))
            continue;
        box.AddString(model);
        // Lowered only for models that pass Counted, the same test CountModems uses, so the loop
        // ends once that many are added.
        --remaining;
    }
}

} // namespace

void CModemInfo::FillModemComboBox(IModemNameList& box)
{
    FillModemNames(*this, box);
}

void CModemInfo::FillModemListBox(IModemNameList& box)
{
    FillModemNames(*this, box);
}

std::string CModemInfo::GetFirstSubKey(const RegKey& root, const std::string& path)
{
    CRegistryEx reg(root);
    if (!reg.Open(root, ""))
        return {};
    std::vector<std::string> names;
    // A failed enumeration and a key without subkeys both give an empty string.
    if (!reg.EnumSubKeys(path, names) || names.empty())
        return {};
    return names.front();
}
