// Bringing the module into its boot mode before the stream is sent.
#include <string>

#include "hoz/flash/fplib.h"
#include "log/log.h"

namespace {

constexpr std::uint8_t kBootChar = 0x55;
// Built with a count of one, because WaitFor searches for text, not for a byte.
const std::string kAckText(1, static_cast<char>(ACK_MDM));

// Refused is the value FlashBoot tests. Whether the boot string is doubled over USB is decided
// there by the boot type number, with 8, 10 and 12 left out, so a change here must be matched in
// that condition.
enum class OverUsb { Refused, Doubled, Single, AsSerial };

struct BootEntry {
    const char* bootString; // null: not implemented
    std::uint32_t waitMs;
    const char* logLine;
    const char* abortText;
    bool clearsLinked;
    OverUsb overUsb;
};

const char* const kU = "\x55";

const BootEntry kLite{kU, 55, " Boot  [LITE]", "Boot aborted [LITE]", false, OverUsb::Refused};
const BootEntry kMdm9x15{kU,
                         120,
                         " Boot  [BT_MDM_9x15 / BT_TROX462K]",
                         "Boot aborted [BT_MDM_9x15 / BT_TROX462K]",
                         true,
                         OverUsb::Doubled};
const BootEntry kXg716{"AT",
                       17,
                       " Boot  [BT_XG716 / BT_TROX482P]",
                       "Boot aborted [BT_XG716 / BT_TROX482P]",
                       true,
                       OverUsb::AsSerial};

// Maps a boot type to an entry with static storage, so the pointer stays valid and must not be
// freed. A null result means the type has no boot procedure; negative numbers end there too.
const BootEntry* FindBootEntry(int bootType)
{
    static const BootEntry arm{"Z", 25, " Boot  [ARM]", "Boot aborted [ARM]", false, OverUsb::Refused};
    static const BootEntry xg213{"AT", 55, " Boot  [XG213]", "Boot aborted [XG213]", false, OverUsb::Doubled};
    static const BootEntry xg618{"AT", 55, " Boot  [XG213]", "Boot aborted [XG618]", true, OverUsb::Doubled};
    static const BootEntry xg626{"AT", 55, " Boot  [XG626]", "Boot aborted [XG626]", true, OverUsb::Doubled};
    static const BootEntry sec20{
        kU, 200, " Boot  [BT_QCT_SEC20]", "Boot aborted [BT_QCT_SEC20]", true, OverUsb::Single};
    // Type 13 takes its string, wait and texts from kMdm9x15 and differs in refusing USB, so a
    // change to that entry reaches both types.
    static const BootEntry mdm9x15Refused{
        kMdm9x15.bootString, kMdm9x15.waitMs, kMdm9x15.logLine, kMdm9x15.abortText, true, OverUsb::Refused};
    static const BootEntry vaak{
        kU, 200, " Boot  [BT_EX_VAAK432Y]", "Boot aborted [BT_EX_VAAK432Y]", true, OverUsb::Doubled};
    static const BootEntry owz{
        kU, 120, " Boot  [BT_TROX452J6_OWZ]", "Boot aborted [BT_TROX452J6_OWZ]", true, OverUsb::Doubled};
    static const BootEntry jx{
        kU, 120, " Boot  [BT_TROX452Jx]", "Boot aborted [BT_TROX452Jx]", true, OverUsb::Doubled};
    switch (bootType) {
    case 0:
    case 1:
    case 2:
    case 11:
    case 14:
    case 15:
    case 16:
    case 19:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
        return &kLite;
    case 3:
        return &arm;
    case 5:
        return &xg213;
    case 6:
        return &xg618;
    case 7:
        return &xg626;
    case 8:
        return &sec20;
    case 9:
        return &kMdm9x15;
    case 10:
    case 12:
        return &kXg716;
    case 13:
        return &mdm9x15Refused;
    case 17:
        return &vaak;
    case 18:
        return &owz;
    case 20:
        return &jx;
    default:
        return nullptr; // 4 and above 25
    }
}

// The result of Tx is not looked at, so a failed send shows up as a missing answer in the wait
// that follows.
void Send(FlashProgrammerStruct* job, const std::string& bytes)
{
    job->Channel->Tx(bytes.data(), static_cast<int>(bytes.size()), false);
}

// The acknowledgement cycles that end both boot sequences: two acknowledgements within 20 cycles.
int AckCycles(FlashProgrammerStruct* job, const char* tag, const char* readyText, const char* notReadyText)
{
    int acks = 0;
    // left runs from 20 down to 1. A missed cycle does not reset acks, so an acknowledgement in
    // cycle #20 and another in #3 are enough.
    for (int left = 20; left > 0 && acks < 2; --left) {
        LOG_DBG(tag, " waiting for ACK ... cycle #", left);
        // Empties both directions first, so that an acknowledgement left from the cycle before is
        // not counted twice.
        job->Channel->RxClear();
        job->Channel->TxClear();
        job->Channel->Tx(&kBootChar, 1, false);
        if (job->Channel->WaitFor(kAckText, 30) >= 0) {
            LOG_DBG(tag, " got ACK");
            job->SleepMs(30);
            ++acks;
            LOG_DBG(tag, " got ACK #: ", acks);
        }
    }
    if (acks < 2) {
        // The failure is returned but not stored through job->Fail, so the caller has to act on
        // -1.
        LOG_WRN(tag, notReadyText);
        return -1;
    }
    LOG_WRN(tag, readyText);
    job->Percentage = 100;
    job->Status = PS_LINKED;
    job->Progress(100);
    return 0;
}

// Sends the boot character up to tries times and is content with a single acknowledgement, where
// AckCycles wants two. It clears no buffers and does not set Status itself.
int UsbEnterStreamMode(FlashProgrammerStruct* job, const char* tag, int tries)
{
    LOG_DBG(tag, " BootChar = 0x55 Retry = 1; waitfor ack  Timeout_ms 120");
    for (int i = 0; i < tries; ++i) {
        job->Channel->Tx(&kBootChar, 1, false);
        if (job->Channel->WaitFor(kAckText, 120) >= 0) {
            LOG_WRN(tag, "OK boot mode ready to receive stream!");
            return 0;
        }
    }
    return -1;
}

} // namespace

// Turns a time limit in seconds into a number of attempts, dividing by roughly one attempt's wait.
// For 10 seconds, type 3 gives 10000 / 25 = 400, type 8 gives 10000 / 120 = 83 and type 0 gives
// 9000 / 55 = 163. Zero seconds asks for the default.
int LinkAttemptsFor(int bootType, int seconds)
{
    if (seconds == 0)
        return kLinkAttemptsDefault;
    switch (bootType) {
    case 3:
        return seconds * 1000 / 25;
    case 8:
    case 13:
    case 17:
    case 18:
    case 20:
        return seconds * 1000 / 120;
    case 4:
    case 9:
        return kLinkAttemptsDefault;
    default:
        return bootType < 0 || bootType > 25 ? kLinkAttemptsDefault : seconds * 900 / 55;
    }
}

// Returns 0 once the module answers the boot string, otherwise what job->Fail returns. It repeats
// clear, send and wait until an answer comes, the attempts run out or Break is seen at the start
// of a round.
int FlashBoot(FlashProgrammerStruct* job)
{
    const int bootType = job->BootType;
    const BootEntry* entry = FindBootEntry(bootType);
    // Tested before Status changes, so a refused job never enters PS_LINKING. entry may still be
    // null here; that case is handled below.
    if (job->UsbMode && entry && entry->overUsb == OverUsb::Refused) {
        LOG_ERR("FlashBoot", " Flash USB not supported by this chipset BootType: ", bootType);
        return job->Fail(FPL_ERR_BOOT_ABORTED, "Flash USB not supported by this chipset");
    }
    job->Status = PS_LINKING;
    job->Progress(-1);
    if (!entry) {
        LOG_ERR("FlashBoot", " Boot not implemented");
        return job->Fail(FPL_ERR_NOT_IMPLEMENTED, "Boot not implemented");
    }
    // Types 9 and 13 ignore LinkAttempts, and oneTry below ends their loop after the first silent
    // attempt.
    int attempts = (bootType == 9 || bootType == 13) ? 2 : job->LinkAttempts;
    if (entry->clearsLinked)
        gbLinked = false;
    std::string bootString = entry->bootString;
    std::uint32_t waitMs = entry->waitMs;
    // Over USB "AT" goes out as "ATAT" in one send with a 250 ms wait. Type 8 keeps its single
    // string and its own 200 ms, and 10 and 12 behave as on a serial line.
    if (job->UsbMode && bootType != 8 && bootType != 10 && bootType != 12) {
        attempts = 2;
        bootString += bootString;
        waitMs = 250;
    }
    LOG_WRN("FlashBoot", entry->logLine);
    LOG_DBG("FlashBoot", " Retry: ", attempts, " WaitTimeout: ", waitMs, " linked: ", gbLinked ? 1 : 0);

    // Over USB, and for the types that answer at once, a silent first attempt ends the link.
    const bool oneTry = (job->UsbMode || bootType == 9 || bootType == 13) && bootType != 10 && bootType != 12;
    bool linked = false;
    int left = attempts;
    int failures = 0;
    while (left > 0) {
        if (job->Break) {
            LOG_ERR("FlashBoot", " ToBreak ", entry->abortText);
            return job->Fail(FPL_ERR_BOOT_ABORTED, entry->abortText);
        }
        --left;
        job->Channel->RxClear();
        job->Channel->TxClear();
        Send(job, bootString);
        std::uint8_t answer[32] = {};
        // WaitForACK returns true when no acceptable answer came, so the negation is the success
        // case. The bytes in answer are not examined here.
        if (!WaitForACK(waitMs, answer, sizeof answer, job)) {
            linked = true;
            break;
        }
        LOG_DBG("FlashBoot", " WaitForACK true / retries: ", left);
        // A wait that ran out leaves Status at PS_TIMEOUT, so linking is put back for the next
        // attempt.
        job->Status = PS_LINKING;
        // Swings between two values as a sign of life, not a measure: first failure 0, second 100,
        // third 0.
        job->Percentage = (failures++ % 2 == 0) ? 0 : 100;
        if (oneTry) {
            LOG_DBG("FlashBoot", " WaitForACK true and FlashProgrammerStruct->BootType == BT_TROX462K");
            break;
        }
    }
    if (!linked) {
        LOG_ERR("FlashBoot", " Boot timeout! ");
        return job->Fail(FPL_ERR_BOOT_TIMEOUT, "Boot timeout!");
    }
    LOG_DBG("FlashBoot", " out of While loop / retries: ", left);
    job->Percentage = 100;
    job->Status = PS_LINKED;
    job->Progress(100);
    return 0;
}

int VAAK432Y__USB__EnterStreamMode(FlashProgrammerStruct* job)
{
    return UsbEnterStreamMode(job, "VAAK432Y__USB__EnterStreamMode", 10);
}

int TROX452J6_OWZ__USB__EnterStreamMode(FlashProgrammerStruct* job)
{
    return UsbEnterStreamMode(job, "TROX452J6_OWZ__USB__EnterStreamMode", 1);
}

// Unless the module is already in boot mode, this waits 1.5 s, sends ten boot characters 125 ms
// apart and waits 7 s more, about 9.75 s before AckCycles asks for the acknowledgement.
int TROX452J6_OWZ__BootSequence(FlashProgrammerStruct* job)
{
    const char* tag = "TROX452J6_OWZ__BootSequence";
    if (!job->AlreadyInBootMode) {
        job->Status = PS_BOOTMODE;
        job->Progress(-1);
        job->SleepMs(1500);
        for (int left = 9; left >= 0; --left) {
            job->Channel->TxClear();
            job->Channel->Tx(&kBootChar, 1, false);
            job->SleepMs(125);
            if (left > 0)
                LOG_DBG(tag, " Bootchar sending loop ... #Retry: ", left);
            else
                LOG_DBG(tag, " Bootchar sending loop last run ... #Retry: ", left);
        }
        LOG_DBG(tag, " after Bootchar sending loop ... Sleep(7000) ");
        job->SleepMs(7000);
    }
    return AckCycles(job, tag, "BootType  BT_TROX452J6_OWZ - boot mode ready to receive stream",
                     "BootType  BT_TROX452J6_OWZ - boot mode NOT ready to receive stream");
}

int TROX452Jx__BootSequence(FlashProgrammerStruct* job)
{
    const char* tag = "TROX452Jx__BootSequence";
    if (job->AlreadyInBootMode) {
        LOG_DBG(tag, " maybe already in boot mode ");
    } else {
        job->Status = PS_BOOTMODE;
        job->Progress(-1);
        const std::string command = "AT#DIAGPT=0,1\r";
        Send(job, command);
        LOG_WRN(tag, command);
        int found = 0;
        // Either the word OK or the digit 0, its numeric form in the AT command set, counts as
        // consent. Without it no boot character is sent.
        if (job->Channel->WaitFor_2("OK", "0", 50, &found) < 0) {
            const std::string text = "#DIAGPT Timeout\nNo Response while expecting \"OK\"";
            // A run without a person must not stop here: without an interface the warning is only logged.
            if (job->Ui)
                job->Ui->ShowWarning(text);
            else
                LOG_ERR(tag, text);
            return -1;
        }
        job->Channel->TxClear();
        job->SleepMs(1500);
        for (int left = 9; left >= 0; --left) {
            job->Channel->TxClear();
            job->Channel->Tx(&kBootChar, 1, false);
            LOG_DBG(tag, " Bootchar sending loop c ... Retry: ", left);
            if (left == 0) {
                // Picks a log line; whether anything was received changes nothing in the sequence,
                // and AckCycles clears the receive side anyway.
                if (job->Channel->WaitForRx(50) > 0)
                    LOG_DBG(tag, " Bootchar sending loop a ... Retry: ", left);
                else
                    LOG_DBG(tag, " Bootchar sending loop b ... Retry: ", left);
            }
            job->SleepMs(120);
        }
        LOG_DBG(tag, " after Bootchar sending loop ... Sleep(7000) ");
        job->SleepMs(7000);
    }
    return AckCycles(job, tag, "BootType  BT_TROX452Jx - boot mode ready to receive stream",
                     "BootType  BT_TROX452Jx - boot mode NOT ready to receive stream");
}
