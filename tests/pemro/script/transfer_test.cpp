/*
 * Runs the file transfer commands of a script and checks which transfer calls they lead to. A case
 * goes through the interpreter while a sequence is running; a recorder notes the calls, and the
 * test then compares these, the printed output and whether the sequence still runs. The origin of
 * the command matters: a user may name PC paths freely, while the control interface is held to
 * plain names in the transfer folder. Refused commands make no call and print the reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scripthost.h"

namespace {

using pemro::SendOrigin;
using testsupport::RecordingTransfers;
using testsupport::ScriptBench;
using Call = RecordingTransfers::Call;

using namespace std::string_literals;

// A bench with the transfers installed and a sequence running, so a command that stops it shows.
struct TransferBench {
    // The interpreter gets the address of this object's own recorder, so a bench is built where it
    // is used and not copied. The sequence starts from the selected root, which is why Seq is
    // looked up by its text and selected before the start.
    TransferBench()
    {
        bench.interpreter.SetTransfers(&transfers);
        bench.Load("<B>Seq\r\n\t;AT\r\n\t;AT+CGMM\r\n");
        for (const pemro::TreeItem root : bench.editor.Tree().Children(pemro::kNoItem)) {
            if (bench.editor.Tree().Text(root) == "Seq")
                bench.editor.Tree().SelectItem(root);
        }
        bench.sequencer.StartSequence(1, false, 0);
    }
    // Looks the folder up on each call, because it belongs to the bench and differs from a path
    // written in the case tables.
    [[nodiscard]] std::filesystem::path Temp() const { return bench.host.transferFolder; }

    ScriptBench bench;
    RecordingTransfers transfers;
};

// An empty list of calls means that the command must not reach the transfers. The output defaults
// to empty, so a row without one also checks that nothing is printed.
struct TransferCase {
    std::string text;
    std::vector<Call> calls;
    std::string output = {};
};

// Each case gets its own bench, since a command that stops the sequence would spoil the start of
// the next. The stopsSequence value holds for all the cases of one call, refused ones included.
void RunCases(const std::vector<TransferCase>& cases, SendOrigin origin, bool stopsSequence)
{
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.text);
        TransferBench t;
        // Makes the last check meaningful: a sequence that never ran would look like one that was
        // stopped.
        ASSERT_TRUE(t.bench.sequencer.SequenceTimerRunning());
        EXPECT_TRUE(t.bench.Run(c.text, origin).Handled);
        // The bench's transfer folder stands where the cases name it.
        std::vector<Call> expected = c.calls;
        // Puts the real folder in place of the word TEMP. For "TEMP/data.txt" the first five
        // characters are cut off and data.txt is joined to the folder; TEMP alone becomes the
        // folder itself, while other paths stay as written.
        for (Call& call : expected) {
            const std::string file = call.pcFile.string();
            if (file.starts_with("TEMP/"))
                call.pcFile = t.Temp() / file.substr(5);
            else if (file == "TEMP")
                call.pcFile = t.Temp();
        }
        EXPECT_EQ(t.transfers.calls, expected);
        EXPECT_EQ(t.bench.host.output, c.output);
        EXPECT_EQ(t.bench.sequencer.SequenceTimerRunning(), !stopsSequence);
    }
}

// The recorder lists the PC path before the module's, but the download command names the module's
// file first, so its two fields appear swapped in the expected call. Absent fields are passed on
// as empty strings and not refused here. Quotes do not protect a comma: "a,b.bin" is cut into two
// halves, each keeping its single quote.
TEST(FileTransferCommands, TwoFieldCommandsStopTheSequenceAndPassBothFields)
{
    RunCases(
        {
            {R"(VH##UPLOAD_FILE "/home/u/app file.bin","/MOD")",
             {{"UploadFile", "/home/u/app file.bin", "/MOD"}}},
            {"VH##UPLOAD_FILE  a.bin , /MOD/sub , extra", {{"UploadFile", "a.bin", "/MOD/sub"}}},
            {"VH##UPLOAD_FILE", {{"UploadFile", "", ""}}},
            {"VH##UPLOAD_FILE a.bin", {{"UploadFile", "a.bin", ""}}},
            {"VH##UPLOAD_FILE ,,a.bin,,/MOD", {{"UploadFile", "a.bin", "/MOD"}}},
            {R"(VH##UPLOAD_FILE "a,b.bin",/MOD)", {{"UploadFile", "\"a", "b.bin\""}}},
            {"VH##UPLOAD_FILE \xE9t\xE9.bin,/MOD", {{"UploadFile", "\xE9t\xE9.bin", "/MOD"}}},
            {R"(VH##DOWNLOAD_FILE "data.txt","/home/u/Data.TXT")",
             {{"DownloadFile", "/home/u/Data.TXT", "data.txt"}}},
            {"VH##DOWNLOAD_FILE data.txt", {{"DownloadFile", "", "data.txt"}}},
            {"VH##DOWNLOAD_FILE d," + std::string(70000, 'p'),
             {{"DownloadFile", std::string(70000, 'p'), "d"}}},
        },
        SendOrigin::User, true);
}

// The folder's name is matched without regard to case, and what follows keeps its own. Both kinds
// of slash separate, and empty or "." parts drop out, so C:\Temp\\.\x/y becomes x/y in the
// transfer folder. A path with a ".." part makes no call. C:\tempfile.txt does not match, as no
// separator follows the folder's name.
TEST(FileTransferCommands, TempFolderPathsLandInTheTransferFolderWithTheirCase)
{
    RunCases(
        {
            {R"(VH##DOWNLOAD_FILE data.txt,c:\temp\data.txt)",
             {{"DownloadFile", "TEMP/data.txt", "data.txt"}}},
            {R"(VH##DOWNLOAD_FILE data.txt,C:\TEMP\Logs\Data.TXT)",
             {{"DownloadFile", "TEMP/Logs/Data.TXT", "data.txt"}}},
            {R"(VH##DOWNLOAD_FILE d,C:\Temp\\.\x/y)", {{"DownloadFile", "TEMP/x/y", "d"}}},
            {R"(VH##DOWNLOAD_FILE d,C:\temp)", {{"DownloadFile", "TEMP", "d"}}},
            {R"(VH##UPLOAD_FILE "C:\temp\app.bin",/MOD)", {{"UploadFile", "TEMP/app.bin", "/MOD"}}},
            // Another name that only begins like the folder is left as it is.
            {R"(VH##DOWNLOAD_FILE d,C:\tempfile.txt)", {{"DownloadFile", R"(C:\tempfile.txt)", "d"}}},
            {R"(VH##DOWNLOAD_FILE d,C:\temp\..\etc\passwd)",
             {},
             "Not a path inside the transfer folder: C:\\temp\\..\\etc\\passwd\r\n"},
            {R"(VH##DOWNLOAD_FILE d,C:\temp\a\..\..\b)",
             {},
             "Not a path inside the transfer folder: C:\\temp\\a\\..\\..\\b\r\n"},
            {"VH##DOWNLOAD_FILE d,/tmp/a\0b"s, {}, "The PC path holds a NUL character.\r\n"},
        },
        SendOrigin::User, true);

    // Without a transfer folder there is nowhere for them to go.
    TransferBench t;
    // With an empty folder name the join would give a bare relative path, so the command has to be
    // refused with the same message instead.
    t.bench.host.transferFolder.clear();
    (void)t.bench.Run(R"(VH##DOWNLOAD_FILE d,C:\temp\x)");
    EXPECT_TRUE(t.transfers.calls.empty());
    EXPECT_EQ(t.bench.host.output, "Not a path inside the transfer folder: C:\\temp\\x\r\n");
}

// A plain name is placed in the transfer folder here, whereas the same name from a user is passed
// on as written. The scripts' C:\temp\x is reduced to x first and then accepted, but a subfolder
// is refused although a user may name one. Names that start with a dot, such as .hidden and "..",
// are refused too.
TEST(FileTransferCommands, ControlInterfaceNamesOnlyFilesInTheTransferFolder)
{
    RunCases(
        {
            {"VH##DOWNLOAD_FILE data.txt,Data.TXT", {{"DownloadFile", "TEMP/Data.TXT", "data.txt"}}},
            {"VH##UPLOAD_FILE app.bin,/MOD", {{"UploadFile", "TEMP/app.bin", "/MOD"}}},
            {"VH##DOWNLOAD_FILE data.txt,/etc/passwd",
             {},
             "Not allowed through the control interface: a PC path other than a plain name "
             "(/etc/passwd)\r\n"},
            // The scripts' own spelling of the transfer folder names a plain name in it as well.
            {R"(VH##DOWNLOAD_FILE data.txt,C:\temp\x)", {{"DownloadFile", "TEMP/x", "data.txt"}}},
            {R"(VH##UPLOAD_FILE c:\TEMP\app.bin,/MOD)", {{"UploadFile", "TEMP/app.bin", "/MOD"}}},
            {R"(VH##DOWNLOAD_FILE data.txt,C:\temp\sub\x)",
             {},
             "Not allowed through the control interface: a PC path other than a plain name "
             "(C:\\temp\\sub\\x)\r\n"},
            {R"(VH##DOWNLOAD_FILE data.txt,C:\temp\..)",
             {},
             "Not allowed through the control interface: a PC path other than a plain name "
             "(C:\\temp\\..)\r\n"},
            {"VH##UPLOAD_FILE .hidden,/MOD",
             {},
             "Not allowed through the control interface: a PC path other than a plain name (.hidden)\r\n"},
            {"VH##UPLOAD_FILE ..,/MOD",
             {},
             "Not allowed through the control interface: a PC path other than a plain name (..)\r\n"},
        },
        SendOrigin::ControlInterface, true);
}

// The whole rest of the line is one path, so blanks inside it need no quotes; blanks and quotes at
// its ends are removed, even doubled ones. The transfer folder spelling works here as well. These
// commands leave the sequence running, and the download keyword is handled without a call or a
// message.
TEST(FileTransferCommands, ApplicationUploadsTakeThePathWithOrWithoutQuotes)
{
    RunCases(
        {
            {R"(VH##KOLVANE_UPLOAD_CLOSE "/home/u/my app.bin")",
             {{"UploadAppAndClose", "/home/u/my app.bin", "", false}}},
            {"VH##KOLVANE_UPLOAD_RUN   /home/u/my app.bin  ",
             {{"UploadAppAndRun", "/home/u/my app.bin", "", false}}},
            {R"(VH##KOLVANE_UPLOAD ""app.bin"")", {{"UploadApp", "app.bin", "", false}}},
            {R"(VH##KOLVANE_UPLOAD C:\TEMP\App.bin)", {{"UploadApp", "TEMP/App.bin", "", false}}},
            {"VH##KOLVANE_UPLOAD", {{"UploadApp", "", "", false}}},
            {"VH##KOLVANE_DOWNLOAD /home/u/app.bin", {}},
        },
        SendOrigin::User, false);
}

// The host's flag is used up by the first upload: that call gets true and the flag is cleared, so
// the second call gets false.
TEST(FileTransferCommands, OnlyTheFirstUploadAfterAnAutorunStartClosesTheProgram)
{
    for (const char* keyword : {"VH##KOLVANE_UPLOAD_RUN", "VH##KOLVANE_UPLOAD"}) {
        SCOPED_TRACE(keyword);
        TransferBench t;
        t.bench.host.closeAfterAutorun = true;
        (void)t.bench.Run(std::string(keyword) + " a.bin");
        (void)t.bench.Run(std::string(keyword) + " b.bin");
        // ASSERT, because the two calls are indexed right after it.
        ASSERT_EQ(t.transfers.calls.size(), 2u);
        EXPECT_TRUE(t.transfers.calls[0].flag);
        EXPECT_FALSE(t.transfers.calls[1].flag);
        EXPECT_FALSE(t.bench.host.closeAfterAutorun);
    }
    // A new bench for the variant that closes by itself: it records false for the flag and leaves
    // the host's flag set.
    TransferBench t;
    t.bench.host.closeAfterAutorun = true;
    (void)t.bench.Run("VH##KOLVANE_UPLOAD_CLOSE a.bin");
    EXPECT_EQ(t.transfers.calls, (std::vector<Call>{{"UploadAppAndClose", "a.bin", "", false}}));
    EXPECT_TRUE(t.bench.host.closeAfterAutorun) << "the close upload does not pass the flag on";
}

// No recorder is installed here, so the interpreter has no transfers to call. The commands still
// count as handled, which keeps their text from being treated as unclaimed, and the autorun flag
// must survive because no upload received it.
TEST(FileTransferCommands, WithoutTransfersEachCommandSaysSo)
{
    const char* const texts[] = {"VH##UPLOAD_FILE a.bin,/MOD", "VH##DOWNLOAD_FILE a,b",
                                 "VH##KOLVANE_UPLOAD_CLOSE a", "VH##KOLVANE_UPLOAD_RUN a",
                                 "VH##KOLVANE_UPLOAD a"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ScriptBench bench;
        bench.host.closeAfterAutorun = true;
        EXPECT_TRUE(bench.Run(text).Handled);
        EXPECT_EQ(bench.host.output, pemro::script::kTransferUnavailableText);
        EXPECT_TRUE(bench.host.closeAfterAutorun) << "nothing was passed on";
    }
    // The download keyword needs no transfers: it prints nothing here either, not even the message
    // that they are unavailable.
    ScriptBench bench;
    EXPECT_TRUE(bench.Run("VH##KOLVANE_DOWNLOAD a").Handled);
    EXPECT_EQ(bench.host.output, "");
}

} // namespace
