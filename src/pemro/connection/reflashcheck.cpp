/*
 * Checks whether a firmware image suits the connected module and starts the reflash only when it
 * does and the user agrees. The image header is read into the context first, so a bad file ends
 * the check before the module is asked anything. Ask then sends AT+CGMM and AT+CGMR, holding the
 * module for one exchange at a time, and each answer goes to the terminal and is cut down to its
 * text. The revision is compared with the software version from the header. The first step that
 * fails ends the check with a result of its own.
 */
#include "pemro/connection/reflashcheck.h"

#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/flash/stream.h"
#include "pemro/connection/identification.h"
#include "pemro/connection/moduleport.h"

namespace pemro {

namespace {

constexpr std::uint32_t kOkWaitMs = 3000;
constexpr std::uint32_t kBetweenExchangesMs = 50;
constexpr int kReflashAnswerMax = 1024;
// The echo of "AT+CGMx\r" and the line end before the answer.
constexpr std::size_t kEchoLength = 10;

// The span borrows the header's bytes, so it must not outlive the header.
std::span<const std::uint8_t> Span(const ImageHeader& header)
{
    return {header.Bytes.data(), header.Bytes.size()};
}

// Each command carries its own texts and results for a time-out and for an empty answer, so the
// loop that sends them needs no case for either command.
struct Exchange {
    const char* command;
    const char* prefix;
    const char* timeoutText;
    const char* emptyText;
    ReflashResult timeoutResult;
    ReflashResult emptyResult;
};

// TimedOut also stands for a channel that is already gone. Empty means that OK was seen but no
// bytes could be read after it.
enum class ExchangeStatus { Answered, TimedOut, Empty, Busy };

struct ExchangeAnswer {
    ExchangeStatus status = ExchangeStatus::Empty;
    std::string bytes; // who has the module, when Busy
};

// One command and its answer, with the module held throughout so the receive thread cannot take the answer.
ExchangeAnswer Ask(ModulePort& port, const Exchange& exchange)
{
    // The hold lives until Ask returns, on every path. Meanwhile the receive loop's passes leave
    // the channel alone, so the bytes waited for below stay there for this function.
    const ModulePort::HoldAttempt hold = port.TryHold("the reflash check");
    if (!hold)
        return {ExchangeStatus::Busy, hold.heldBy};
    // The link went while a box was shown: nothing can answer.
    const std::shared_ptr<CChannel> open = hold.hold.Channel();
    if (!open)
        return {ExchangeStatus::TimedOut, {}};
    CChannel& channel = *open;
    (void)channel.RxClear();
    (void)channel.TxClear();
    const std::string_view command = exchange.command;
    (void)channel.Tx(command.data(), static_cast<int>(command.size()), false);
    if (channel.WaitFor("OK", kOkWaitMs) < 0) {
        (void)channel.RxClear();
        (void)channel.TxClear();
        return {ExchangeStatus::TimedOut, {}};
    }
    if (channel.RxAvailable() <= 0)
        return {ExchangeStatus::Empty, {}};
    std::vector<char> buffer(kReflashAnswerMax);
    // One read of at most 1024 bytes makes up the whole answer.
    const int n = channel.Rx(buffer.data(), kReflashAnswerMax, true);
    if (n <= 0)
        return {ExchangeStatus::Empty, {}};
    return {ExchangeStatus::Answered, std::string(buffer.data(), static_cast<std::size_t>(n))};
}

} // namespace

std::uint16_t ImageHeader::HeaderLen() const
{
    return hoz::ReadU16(Span(*this), hoz::streamfield::HeaderLen);
}

std::string ImageHeader::SoftwareVersion() const
{
    return hoz::ReadText(Span(*this), hoz::streamfield::SoftwareVersion,
                         hoz::streamfield::SoftwareVersionWidth);
}

std::uint16_t ImageHeader::StreamVer() const
{
    return hoz::ReadU16(Span(*this), hoz::streamfield::StreamVer);
}

std::uint16_t ImageHeader::LinkModeWord() const
{
    return hoz::ReadU16(Span(*this), kLinkModeWordOffset);
}

ImageHeaderStatus ReadImageHeader(const std::filesystem::path& path, ImageHeader& header)
{
    // The context's header may still hold an earlier image. Zeroing it first means that fields
    // beyond the bytes read below come out as zero, not as leftovers.
    header.Bytes.fill(0);
    std::error_code ec;
    std::ifstream file;
    // On some platforms a directory can be opened as a stream, so only regular files get that far.
    // With the error code overload a failed query yields false instead of throwing, and ends as
    // OpenFailed.
    if (std::filesystem::is_regular_file(path, ec))
        file.open(path, std::ios::binary);
    if (!file.is_open())
        return ImageHeaderStatus::OpenFailed;

    std::array<std::uint8_t, 2> lenBytes{};
    file.read(reinterpret_cast<char*>(lenBytes.data()), lenBytes.size());
    const std::uint16_t headerLen = hoz::ReadU16(lenBytes, 0);
    // A file shorter than two bytes leaves the stream failed, and tellg would then return -1 and
    // report OpenFailed. Clearing the state lets such a file be measured and judged by its length
    // instead.
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0)
        return ImageHeaderStatus::OpenFailed;
    // The file's own length field decides how much is read next, so it is bounded here before it
    // is used as the count for header.Bytes.
    if (static_cast<std::uint64_t>(length) < kMinImageFileLength || headerLen == 0 ||
        headerLen > kImageHeaderSize)
        return ImageHeaderStatus::BadStreamVersion;
    file.seekg(0);
    file.read(reinterpret_cast<char*>(header.Bytes.data()), headerLen);
    if (file.bad())
        return ImageHeaderStatus::OpenFailed;
    if (header.StreamVer() > kMaxImageStreamVer)
        return ImageHeaderStatus::BadStreamVersion;
    return ImageHeaderStatus::Read;
}

std::string ReflashAnswerText(std::string_view answer, std::string_view prefix)
{
    return TextAfterPrefix(answer, kEchoLength, prefix, LineCut::FirstLine);
}

// Only the text before the first point and the start of the text after the second one count.
// Module "5.12.03" and image "5.14.03" give "5" and ".03" on both sides and fit, whereas "5.12.04"
// gives ".04" and does not. The module's text is tested before the image's at each stage, so when
// both lack a point the module is the one reported.
VersionFit CompareFirmwareVersions(std::string_view moduleRevision, std::string_view imageVersion)
{
    const std::size_t moduleFirst = moduleRevision.find('.');
    if (moduleFirst == std::string_view::npos)
        return VersionFit::NoModulePoint;
    const std::size_t imageFirst = imageVersion.find('.');
    if (imageFirst == std::string_view::npos)
        return VersionFit::NoImagePoint;
    const std::size_t moduleSecond = moduleRevision.find('.', moduleFirst + 1);
    if (moduleSecond == std::string_view::npos)
        return VersionFit::NoModuleSecondPoint;
    const std::size_t imageSecond = imageVersion.find('.', imageFirst + 1);
    if (imageSecond == std::string_view::npos)
        return VersionFit::NoImageSecondPoint;

    const std::string_view moduleMajor = moduleRevision.substr(0, moduleFirst);
    const std::string_view imageMajor = imageVersion.substr(0, imageFirst);
    // Three characters are the point and at most two after it: "5.12.034" yields ".03". The
    // comparison is of text, not numbers, so ".3" and ".03" differ.
    const std::string_view moduleMinor = moduleRevision.substr(moduleSecond, 3);
    const std::string_view imageMinor = imageVersion.substr(imageSecond, 3);
    // A point that ends the text, or nothing before the first one, leaves a part with no number to
    // compare: calling two such versions equal would pass any image.
    if (moduleMajor.empty() || imageMajor.empty() || moduleMinor.size() < 2 || imageMinor.size() < 2)
        return VersionFit::NoLastNumber;
    return moduleMajor == imageMajor && moduleMinor == imageMinor ? VersionFit::Fits
                                                                  : VersionFit::NotCompatible;
}

// Fits and NotCompatible give an empty text, because the caller answers those two itself.
std::string VersionFitText(VersionFit fit)
{
    switch (fit) {
    case VersionFit::NoModulePoint:
    case VersionFit::NoImagePoint:
        return kNoVersionText;
    case VersionFit::NoModuleSecondPoint:
    case VersionFit::NoImageSecondPoint:
        return kNoPartialVersionText;
    case VersionFit::NoLastNumber:
        return kNoLastNumberText;
    case VersionFit::Fits:
    case VersionFit::NotCompatible:
        break;
    }
    return {};
}

// The model and revision are filled in as their answers arrive, so a check that ends at the second
// command still returns the model. Fit is set only once both answers are in.
ReflashCheck CheckReflashCompatibility(ReflashContext& context, const std::string& imagePath)
{
    ReflashCheck check;
    switch (ReadImageHeader(imagePath, context.imageHeader)) {
    case ImageHeaderStatus::OpenFailed:
        context.notice.Show(hoz::kHeaderOpenErrorText, NoticeIcon::None);
        check.Result = ReflashResult::OpenFailed;
        return check;
    case ImageHeaderStatus::BadStreamVersion:
        context.notice.Show(hoz::kBadStreamVersionText, NoticeIcon::None);
        check.Result = ReflashResult::BadStreamVersion;
        return check;
    case ImageHeaderStatus::Read:
        break;
    }
    // No notice is shown here; the result alone tells the caller that there is no link.
    if (!context.port.ChannelOpen()) {
        check.Result = ReflashResult::NotConnected;
        return check;
    }

    const Exchange exchanges[] = {
        {"AT+CGMM\r", "+CGMM:", kCgmmErrorText, kNoModelText, ReflashResult::ModelTimeout,
         ReflashResult::NoModel},
        {"AT+CGMR\r", "+CGMR:", kCgmrErrorText, kNoRevisionText, ReflashResult::RevisionTimeout,
         ReflashResult::NoRevision},
    };
    // Paired with the exchanges by index: the first answer fills the model, the second the
    // revision. A new command needs an entry in both arrays, at the same place.
    std::string* texts[] = {&check.Model, &check.Revision};
    for (std::size_t i = 0; i < std::size(exchanges); ++i) {
        const Exchange& exchange = exchanges[i];
        if (i > 0)
            context.clock.SleepMs(kBetweenExchangesMs);
        // Ask releases the lock before it returns: no box and no terminal write waits with it held.
        const ExchangeAnswer answer = Ask(context.port, exchange);
        if (answer.status == ExchangeStatus::Busy) {
            context.notice.Show(ModuleBusyText(answer.bytes), NoticeIcon::Warning);
            check.Result = ReflashResult::ModuleBusy;
            return check;
        }
        if (answer.status != ExchangeStatus::Answered) {
            const bool timedOut = answer.status == ExchangeStatus::TimedOut;
            context.notice.Show(timedOut ? exchange.timeoutText : exchange.emptyText, NoticeIcon::Warning);
            check.Result = timedOut ? exchange.timeoutResult : exchange.emptyResult;
            return check;
        }
        // The receive loop could not pass these bytes on while the module was held, so the
        // terminal gets them from here, uncut.
        context.terminal.AppendOutput(answer.bytes);
        *texts[i] = ReflashAnswerText(answer.bytes, exchange.prefix);
    }

    // An answer that yielded no revision text has no point in it, so it ends as NoModulePoint and
    // is reported as unreadable.
    check.Fit = CompareFirmwareVersions(check.Revision, context.imageHeader.SoftwareVersion());
    switch (check.Fit) {
    case VersionFit::Fits:
        if (!context.host.AskYesNo(kUpgradeQuestionText)) {
            check.Result = ReflashResult::Declined;
            return check;
        }
        context.host.LaunchReflash(imagePath);
        check.Result = ReflashResult::Launched;
        return check;
    case VersionFit::NotCompatible:
        // A line of its own: the next echo starts below it.
        context.terminal.AppendOutput(std::string(kNotCompatibleHead) + kNotCompatibleTail + check.Model +
                                      "\r\n");
        check.Result = ReflashResult::NotCompatible;
        return check;
    // These are the versions that lack a point or a last number: nothing was compared, so the user
    // is told why and no launch is offered.
    default:
        context.notice.Show(VersionFitText(check.Fit), NoticeIcon::Warning);
        check.Result = ReflashResult::VersionUnreadable;
        return check;
    }
}

} // namespace pemro
