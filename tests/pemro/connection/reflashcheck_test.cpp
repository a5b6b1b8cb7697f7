// The reflash image check: image headers from real files, the module asked on a scripted device in
// virtual time, and the version comparison.
#include "pemro/connection/reflashcheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hoz/channel/channel.h"
#include "hoz/support/variant.h"
#include "pemro/connection/moduleport.h"
#include "platform/clock.h"
#include "streamfile/streambuilder.h"
#include "support/delivering_clock.h"
#include "support/linkrecorders.h"
#include "support/scripted_device.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace pemro;
using testsupport::RecordingNotice;
using testsupport::RecordingTerminal;
using testsupport::ScriptedDevice;
using Box = RecordingNotice::Box;

namespace {

// Builds a complete image in memory through the stream builder, varying only the version text and
// the stream version. 5 is the highest stream version the header check accepts, so a test that
// leaves it out gets an image that passes that limit.
std::vector<std::uint8_t> Image(const std::string& version, std::uint16_t streamVer = 5)
{
    streamfile::StreamRecipe recipe;
    recipe.StreamVer = streamVer;
    recipe.SoftwareVersion = version;
    return streamfile::BuildStream(recipe).Bytes;
}

// Low byte first, the order in which the header check reads its 16-bit fields: 196 (0x00C4) is
// stored as C4 00. The index is not checked, so offset + 1 must lie inside the vector; a test that
// shortens an image patches it after the resize.
void PutU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The module's answer: echo, information line, empty line, OK.
std::string Answer(const std::string& command, const std::string& info)
{
    // The command already ends in \r, so the echo line ends in \r\r\n: for AT+CGMM it takes 8 + 2
    // = 10 bytes before the information starts.
    return command + "\r\n" + info + "\r\n\r\nOK\r\n";
}

// Tries from a thread of its own, because the question is what a thread other than the caller
// would meet. get() waits for the answer, which keeps the captured reference valid, and only the
// bool comes back: the object from TryHold is a temporary that ends inside the lambda.
bool LockFreeElsewhere(pemro::ModulePort& port)
{
    return std::async(std::launch::async, [&port] { return static_cast<bool>(port.TryHold("elsewhere")); })
        .get();
}

// Boxes that also note whether another thread could have had the module while each was shown.
class LockCheckingNotice final : public INotice {
public:
    explicit LockCheckingNotice(pemro::ModulePort& port) : port_(port) {}
    RecordingNotice recorded;
    std::vector<bool> lockFree;
    void Show(const std::string& text, NoticeIcon icon) override
    {
        // Probed inside Show, the moment at which a real box would be standing open. This gives
        // one entry per box, in the order of recorded.boxes.
        lockFree.push_back(LockFreeElsewhere(port_));
        recorded.Show(text, icon);
    }

private:
    pemro::ModulePort& port_;
};

// Plays the user and the launcher: it returns the preset answer and only notes the image path.
// Launched in these tests therefore means that a launch was requested, not that a program ran.
struct RecordingHost : IReflashHost {
    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> launches;
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void LaunchReflash(const std::string& imagePath) override { launches.push_back(imagePath); }
};

// Joins an open channel on a scripted device to a module port and the recorders. A test scripts
// the device, calls Check, then reads what was recorded. The order of the members matters: notice
// is built from port, and manual_ is declared before clock and channel so that it is destroyed
// after them.
class ReflashCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variant lives outside the fixture, so the earlier value is kept here and put back in
        // TearDown; without that, later tests would run under this one.
        previousVariant_ = hoz::GetLibraryVariant();
        hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
        // Also sets device and clock, which are null until this call.
        channel = testsupport::OpenScriptedChannel(manual_, device, clock);
        ASSERT_TRUE(channel->IsOpen());
        port.Attach(channel);
    }
    void TearDown() override
    {
        // The port lets go of the channel before the fixture drops its own share, and the variant
        // is restored last, so the channel is taken down under the variant it was opened with.
        port.Attach(nullptr);
        channel.reset();
        hoz::SetLibraryVariant(previousVariant_);
    }

    // Calls that leave out the name all write to the same path, so a test that needs several files
    // at once must name them.
    std::string Write(const std::vector<std::uint8_t>& bytes, const std::string& name = "image.bin")
    {
        const std::string path = (dir / name).string();
        streamfile::WriteStreamFile(path, bytes);
        return path;
    }
    // Scripts both exchanges in the order the check sends them, the model first and then the
    // revision. The texts go in as given, so a test chooses whether they carry a prefix or quotes.
    void Module(const std::string& model, const std::string& revision)
    {
        device->Expect("AT+CGMM\r").Answer(Answer("AT+CGMM\r", model));
        device->Expect("AT+CGMR\r").Answer(Answer("AT+CGMR\r", revision));
    }
    ReflashCheck Check(const std::string& path)
    {
        // Built around the fixture's members, so what the check writes to header and to the
        // recorders can be read after it returns.
        ReflashContext context{port, notice, terminal, host, *clock, header};
        return CheckReflashCompatibility(context, path);
    }

    testsupport::TempDir dir{"reflash"};
    platform::ManualClock manual_;
    hoz::LibraryVariant previousVariant_{};
    ScriptedDevice* device = nullptr;
    std::unique_ptr<testsupport::DeliveringClock> clock;
    std::shared_ptr<CChannel> channel;
    pemro::ModulePort port;
    LockCheckingNotice notice{port};
    RecordingTerminal terminal;
    RecordingHost host;
    ImageHeader header;
};

// 12.99.561 fits 12.34.567 although the middle numbers differ: the major 12 and the ".56" from the
// second point on agree, and nothing else is compared.
TEST_F(ReflashCheckTest, FittingImageIsOfferedAndYesLaunchesTheFlasher)
{
    const std::string path = Write(Image("12.99.561"));
    Module("+CGMM: \"LE910\"", "+CGMR: \"12.34.567\"");
    const ReflashCheck check = Check(path);

    EXPECT_EQ(check.Result, ReflashResult::Launched);
    EXPECT_EQ(check.Model, "LE910");
    EXPECT_EQ(check.Revision, "12.34.567");
    EXPECT_EQ(host.questions, std::vector<std::string>{"Do you want to upgrade the module?"});
    EXPECT_EQ(host.launches, std::vector<std::string>{path});
    EXPECT_TRUE(notice.recorded.boxes.empty());
    EXPECT_TRUE(device->ScriptDone());
    EXPECT_TRUE(device->Mismatch().empty()) << device->Mismatch();
    // Both answers shown as they came, echo and OK included.
    EXPECT_EQ(terminal.writes, (std::vector<std::string>{Answer("AT+CGMM\r", "+CGMM: \"LE910\""),
                                                         Answer("AT+CGMR\r", "+CGMR: \"12.34.567\"")}));
    // The header copy stays for the launcher.
    EXPECT_EQ(header.SoftwareVersion(), "12.99.561");
    EXPECT_EQ(header.HeaderLen(), streamfile::NaturalHeaderLen(5));
}

// The versions agree up to ".56", so the question is reached and only the user's no prevents the
// launch.
TEST_F(ReflashCheckTest, NoLaunchesNothing)
{
    host.answer = false;
    Module("LE910", "12.34.567");
    EXPECT_EQ(Check(Write(Image("12.34.568"))).Result, ReflashResult::Declined);
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_TRUE(host.launches.empty());
}

// The image has ".66" where the module has ".56", which alone makes it unfit; the major 12 agrees.
TEST_F(ReflashCheckTest, UnfitImageWritesOneTerminalLineWithTheModelAndAsksNothing)
{
    Module("+CGMM: \"LE910\"", "12.34.567");
    EXPECT_EQ(Check(Write(Image("12.34.667"))).Result, ReflashResult::NotCompatible);
    // The two raw answers come first and the refusal is the third write. It names the model
    // without the prefix and quotes the module sent.
    ASSERT_EQ(terminal.writes.size(), 3u);
    EXPECT_EQ(terminal.writes.back(), "The target FW version is not compatible with the HW used LE910\r\n");
    EXPECT_TRUE(host.questions.empty());
    EXPECT_TRUE(notice.recorded.boxes.empty());
}

// The rows sit on both sides of each limit: a file of at least 80 bytes, a header length from 1 to
// 196, and a stream version up to 5. The first row declares a header of 60 bytes, which would fit
// into its 79, and is still refused: the file's own length counts separately.
TEST_F(ReflashCheckTest, HeaderLimitsDecideBeforeTheModuleIsAsked)
{
    struct Case {
        const char* name;
        std::size_t length; // file cut (or padded with zeros) to this
        std::uint16_t headerLen;
        std::uint16_t streamVer;
        bool accepted;
    };
    const Case cases[] = {
        {"79 bytes", 79, 60, 5, false},     {"80 bytes", 80, 80, 5, true},  {"header 196", 300, 196, 5, true},
        {"header 197", 300, 197, 5, false}, {"header 0", 300, 0, 5, false}, {"version 5", 300, 194, 5, true},
        {"version 6", 300, 194, 6, false},  {"header 1", 80, 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = Image("12.34.567", c.streamVer);
        // Resized before the header length is patched, so that each row's length and header length
        // are set independently of what the builder produced.
        bytes.resize(c.length);
        PutU16(bytes, 0, c.headerLen);
        ImageHeader read;
        const ImageHeaderStatus status = ReadImageHeader(Write(bytes), read);
        EXPECT_EQ(status, c.accepted ? ImageHeaderStatus::Read : ImageHeaderStatus::BadStreamVersion);
    }

    // A refused image never reaches the module.
    std::vector<std::uint8_t> shortFile = Image("12.34.567");
    shortFile.resize(79);
    // Nothing is expected from the check here, so the empty Received() below shows that it ended
    // before the first command.
    device->Silence();
    EXPECT_EQ(Check(Write(shortFile)).Result, ReflashResult::BadStreamVersion);
    EXPECT_EQ(notice.recorded.boxes, (std::vector<Box>{{"Bad stream version", NoticeIcon::None}}));
    EXPECT_EQ(device->Received(), "");
}

TEST_F(ReflashCheckTest, OnlyHeaderLenBytesAreCopied)
{
    std::vector<std::uint8_t> bytes = Image("12.34.567");
    // Bytes 0 and 1 are the length itself, which leaves 6 - 2 = 4 bytes of version: "12.3".
    PutU16(bytes, 0, 6); // the version's first four bytes, then zeros
    // Set in the file but beyond the six copied bytes, so the copy must still read 0.
    PutU16(bytes, kLinkModeWordOffset, 8);
    ImageHeader read;
    ASSERT_EQ(ReadImageHeader(Write(bytes), read), ImageHeaderStatus::Read);
    EXPECT_EQ(read.SoftwareVersion(), "12.3");
    EXPECT_EQ(read.StreamVer(), 0);
    EXPECT_EQ(read.LinkModeWord(), 0);

    // Same file with a longer declared header: the word now lies within the copied part and its 8
    // comes through, which shows that the 0 above was due to the length alone.
    PutU16(bytes, 0, 80);
    ASSERT_EQ(ReadImageHeader(Write(bytes), read), ImageHeaderStatus::Read);
    EXPECT_EQ(read.LinkModeWord(), 8);
}

TEST_F(ReflashCheckTest, DamagedOrForeignFilesGiveTheirBoxesAndNeverReadPastTheHeader)
{
    // Every header byte set: the version has no terminator anywhere in the copy.
    std::vector<std::uint8_t> noTerminator(400, '7');
    PutU16(noTerminator, 0, 196);
    // Offset 68 holds the stream version. Left as two '7' characters it would read 0x3737, far
    // above 5, and the file would be refused before the version text is looked at.
    PutU16(noTerminator, 68, 5);
    ImageHeader read;
    ASSERT_EQ(ReadImageHeader(Write(noTerminator), read), ImageHeaderStatus::Read);
    // The text ends after 32 characters even with no terminator to stop it, though the copy holds
    // many more sevens.
    EXPECT_EQ(read.SoftwareVersion(), std::string(32, '7'));

    struct Case {
        const char* name;
        std::string path;
        const char* box;
    };
    std::vector<std::uint8_t> text(500, 'x'); // a text file: header length 0x7878
    std::filesystem::create_directory(dir / "folder");
    // All the files are written while this array is being built, before the first check, hence the
    // separate names. Paths that are no regular file get the opening error, /dev/null included;
    // files that open but are too short or declare too long a header get the stream version box.
    const Case cases[] = {
        {"missing", (dir / "gone.bin").string(), "error opening file  for header"},
        {"folder", (dir / "folder").string(), "error opening file  for header"},
        {"device", "/dev/null", "error opening file  for header"},
        {"empty", Write({}, "empty.bin"), "Bad stream version"},
        {"one byte", Write({5}, "one.bin"), "Bad stream version"},
        {"text file", Write(text, "notes.txt"), "Bad stream version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder adds up over the whole test, so it is emptied to compare just this row's
        // box.
        notice.recorded.boxes.clear();
        EXPECT_NE(Check(c.path).Result, ReflashResult::Launched);
        EXPECT_EQ(notice.recorded.boxes, (std::vector<Box>{{c.box, NoticeIcon::None}}));
    }
    EXPECT_EQ(device->Received(), "");
}

// "R12" has no point, but versions are compared only once both answers are in, so the script is
// used up before the failure shows.
TEST_F(ReflashCheckTest, ImageVersionWithoutPointStillAsksTheModuleThenFails)
{
    Module("LE910", "12.34.567");
    const ReflashCheck check = Check(Write(Image("R12")));
    EXPECT_EQ(check.Result, ReflashResult::VersionUnreadable);
    EXPECT_TRUE(device->ScriptDone());
    EXPECT_EQ(notice.recorded.boxes, (std::vector<Box>{{"Error getting version", NoticeIcon::Warning}}));
}

// With no answer to the first command the check gives up after about 3 seconds of virtual time and
// does not go on to the revision.
TEST_F(ReflashCheckTest, SilentModuleEndsTheCheckWithTheLockFreeAndCgmrUnsent)
{
    device->Expect("AT+CGMM\r").Silence();
    const auto start = manual_.Now();
    EXPECT_EQ(Check(Write(Image("12.34.567"))).Result, ReflashResult::ModelTimeout);
    EXPECT_GE(manual_.Now() - start, 3000ms);
    EXPECT_LT(manual_.Now() - start, 3500ms);
    EXPECT_EQ(device->Received(), "AT+CGMM\r");
    EXPECT_EQ(notice.recorded.boxes, (std::vector<Box>{{"Error AT+CGMM", NoticeIcon::Warning}}));
    // The hold is already released when the box appears, so a box left open does not keep others
    // from the module.
    EXPECT_EQ(notice.lockFree, std::vector<bool>{true});
    EXPECT_TRUE(channel->IsOpen());
    EXPECT_TRUE(terminal.writes.empty());
}

// ERROR does not count as the end of an exchange: only OK does, so a module that refuses the
// command ends in the same result as one that times out.
TEST_F(ReflashCheckTest, RevisionWithoutOkGivesItsOwnBox)
{
    device->Expect("AT+CGMM\r").Answer(Answer("AT+CGMM\r", "LE910"));
    device->Expect("AT+CGMR\r").Answer("AT+CGMR\r\r\nERROR\r\n");
    EXPECT_EQ(Check(Write(Image("12.34.567"))).Result, ReflashResult::RevisionTimeout);
    EXPECT_EQ(notice.recorded.boxes, (std::vector<Box>{{"Error AT+CGMR", NoticeIcon::Warning}}));
    EXPECT_EQ(notice.lockFree, std::vector<bool>{true});
}

TEST_F(ReflashCheckTest, EachExchangeHoldsTheLockAndDropsStaleBytes)
{
    // Arrives before the first command. If it were not dropped, it would be read as part of the
    // model's answer and shown in the terminal.
    device->Deliver("\r\nRING\r\n");
    std::vector<bool> lockFreeWhileAsking;
    // Runs as the device receives a command, in the middle of an exchange. Two commands give two
    // entries, both false because the check holds the port.
    device->OnReceived([&](const std::string&) { lockFreeWhileAsking.push_back(LockFreeElsewhere(port)); });
    Module("LE910", "12.34.567");
    EXPECT_EQ(Check(Write(Image("12.34.561"))).Result, ReflashResult::Launched);
    EXPECT_EQ(lockFreeWhileAsking, (std::vector<bool>{false, false}));
    EXPECT_EQ(terminal.All().find("RING"), std::string::npos);
    EXPECT_TRUE(LockFreeElsewhere(port));
}

TEST_F(ReflashCheckTest, ModuleHeldElsewhereIsRefusedAtOnceAndNothingIsSent)
{
    pemro::ModulePort::Hold held;
    // Taken on another thread, so that the check meets a hold that is not its own thread's, and
    // moved out so that it outlasts that thread. The join makes sure the port is held before the
    // check starts; the name given here is the one the box shows.
    std::thread call([&] { held = std::move(port.TryHold("a voice call").hold); });
    call.join();
    device->Silence();
    EXPECT_EQ(Check(Write(Image("12.34.567"))).Result, ReflashResult::ModuleBusy);
    EXPECT_EQ(
        notice.recorded.boxes,
        (std::vector<RecordingNotice::Box>{
            {"The module is busy with a voice call: try again when it has finished", NoticeIcon::Warning}}));
    EXPECT_EQ(device->Received(), "");
}

// The echo takes 10 of the 1024 bytes, which leaves 1014 ones for the revision; the OK lies beyond
// them. The full buffer ends the read as an answer, not as a timeout, and the comparison then
// fails because the text has no point.
TEST_F(ReflashCheckTest, FullAnswerBufferStaysBounded)
{
    // 1024 bytes without a line end after the echo: the read fills the whole buffer.
    const std::string flood = "AT+CGMR\r\r\n" + std::string(1100, '1') + "OK";
    device->Expect("AT+CGMM\r").Answer(Answer("AT+CGMM\r", "LE910"));
    device->Expect("AT+CGMR\r").Answer(flood);
    const ReflashCheck check = Check(Write(Image("12.34.567")));
    EXPECT_EQ(check.Revision, std::string(1014, '1'));
    EXPECT_EQ(check.Result, ReflashResult::VersionUnreadable);
}

// The header is read before the link is looked at, so the copy is filled even though the check
// stops without a box.
TEST_F(ReflashCheckTest, NotConnectedStopsSilentlyAfterTheHeader)
{
    port.Attach(nullptr);
    ReflashContext context{port, notice, terminal, host, *clock, header};
    EXPECT_EQ(CheckReflashCompatibility(context, Write(Image("12.34.567"))).Result,
              ReflashResult::NotConnected);
    EXPECT_TRUE(notice.recorded.boxes.empty());
    EXPECT_EQ(header.SoftwareVersion(), "12.34.567");
}

TEST(ReflashAnswerText, QuotedPrefixedAndBareAnswersGiveTheSameText)
{
    struct Case {
        std::string answer;
        std::string prefix;
        std::string text;
    };
    // The answer text is what stands between the echo line and the next line end, less prefix and
    // quotes. In the row with \0 the literal is split because \0 followed by 4 would be read as
    // one octal escape, and the s suffix keeps the bytes after the NUL; the result stops at that
    // NUL.
    const Case cases[] = {
        {Answer("AT+CGMR\r", "+CGMR: \"12.34.567\""), "+CGMR:", "12.34.567"},
        {Answer("AT+CGMR\r", "12.34.567"), "+CGMR:", "12.34.567"},
        {Answer("AT+CGMR\r", "\"12.34.567\""), "+CGMR:", "12.34.567"},
        {Answer("AT+CGMM\r", "+CGMM: \"LE910"), "+CGMM:", "LE910"}, // no closing quote: to the line end
        {Answer("AT+CGMM\r", "LE910"), "+CGMM:", "LE910"},
        {"AT+CGMR\r\r\n12.34.567", "+CGMR:", "12.34.567"}, // no line end: the rest
        {"AT+CGMR\r\r\n12.3\0"
         "4.567\r\n"s,
         "+CGMR:", "12.3"},
        {"\r\nOK\r\n", "+CGMR:", ""}, // shorter than the echo
        {"", "+CGMR:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(ReflashAnswerText(c.answer, c.prefix), c.text);
    }
}

TEST(CompareFirmwareVersions, MajorAndPointWithTwoCharactersDecide)
{
    struct Case {
        const char* module;
        const char* image;
        VersionFit fit;
    };
    // The last part is compared as a point and two characters: ".56" equals ".56" of 12.34.56, but
    // not ".5", and ".5A" differs from ".5a". Missing points are looked for in a fixed order,
    // which rows with two defects pin down: module first point, image first point, module second
    // point, image second point. So 12.34567 against 1234 reports the image.
    const Case cases[] = {
        {"12.34.567", "12.34.568", VersionFit::Fits},
        {"12.34.567", "12.40.561", VersionFit::Fits},
        {"12.34.567", "12.34.56", VersionFit::Fits},
        {"12.34.567", "12.99.561", VersionFit::Fits},
        {"12.34.567", "12.34.667", VersionFit::NotCompatible},
        {"12.34.567", "13.34.567", VersionFit::NotCompatible},
        {"12.34.567", "12.34.5", VersionFit::NotCompatible},
        {"12.34.5A7", "12.34.5a7", VersionFit::NotCompatible},
        {"1234567", "12.34.567", VersionFit::NoModulePoint},
        {"", "", VersionFit::NoModulePoint},
        {"12.34.567", "1234", VersionFit::NoImagePoint},
        {"12.34567", "1234", VersionFit::NoImagePoint},
        {"12.34567", "12.34", VersionFit::NoModuleSecondPoint},
        {"12..567", "12.34", VersionFit::NoImageSecondPoint},
        {"12.34.", "12.34.567", VersionFit::NoLastNumber},
        {".34.567", ".34.567", VersionFit::NoLastNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " / " + c.image);
        EXPECT_EQ(CompareFirmwareVersions(c.module, c.image), c.fit);
    }
    EXPECT_EQ(VersionFitText(VersionFit::NoImagePoint), "Error getting version");
    EXPECT_EQ(VersionFitText(VersionFit::NoModuleSecondPoint), "Error getting partial version");
    EXPECT_EQ(VersionFitText(VersionFit::NoLastNumber), "Unable to find last number of version");
}

} // namespace
