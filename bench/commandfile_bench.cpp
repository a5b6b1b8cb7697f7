// A custom command file of 10,000 items: loading it into the tree, rendering it, and saving it to disk
// (temporary file, fsync, rename).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pemro/commandtree/commandfiles.h"
#include "pemro/commandtree/treeeditor.h"

namespace {

constexpr int kItems = 10000;

class QuietDialogs final : public pemro::ITreeDialogs {
public:
    bool Box(const std::string&, const std::string&, pemro::BoxKind) override { return false; }
    void FileError(const std::filesystem::path&, int) override {}
    std::optional<std::filesystem::path> ChooseFile(const std::filesystem::path&) override { return {}; }
    std::optional<std::filesystem::path> ChooseFolder() override { return {}; }
};

// File 0 alone, in a folder of its own that goes with the host.
class Host final : public pemro::ITreeEditorHost {
public:
    Host()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~Host() override { std::filesystem::remove_all(folder_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    pemro::ITreeDialogs& Dialogs() override { return dialogs_; }
    std::filesystem::path DataFolder() const override { return folder_; }
    bool FileHidden(int file) const override { return file != 0; }
    void SetFileHidden(int, bool) override {}
    bool CustomOnly() const override { return true; }
    bool Connected() const override { return false; }
    void SetCommandEditText(const std::string&) override {}
    void PostSendExecute(const std::string&) override {}
    bool WokSequencing() const override { return false; }
    void SetWokSequencing(bool) override {}

private:
    QuietDialogs dialogs_;
    std::filesystem::path folder_;
};

class NoSequences final : public pemro::ISequenceControl {
public:
    bool SequenceTimerRunning() const override { return false; }
    bool Sequencing() const override { return false; }
    bool Looping() const override { return false; }
    void StartSequence(int, bool, int) override {}
    void StartLooping(int) override {}
    void StopSequencing() override {}
    void StopLooping() override {}
};

// Sixteen roots sharing the items, as a long list of commands would be kept.
std::string LargeFile()
{
    std::string file;
    for (int i = 0; i < kItems; ++i) {
        if (i % (kItems / 16) == 0 && i / (kItems / 16) < 16)
            file += "<B>Root " + std::to_string(i / (kItems / 16)) + "\r\n";
        file += "\t;<b>AT+CMGS=\"+4915112345" + std::to_string(i) + "\",145<CR>text<CTRL-Z>\r\n";
    }
    return file;
}

struct Fixture {
    Host host;
    NoSequences sequences;
    pemro::CommandTreeEditor editor{host, sequences};
    std::string bytes = LargeFile();

    Fixture()
    {
        std::ofstream(host.DataFolder() / pemro::kCustomFileNames[0], std::ios::binary) << bytes;
        if (!editor.Rebuild())
            std::abort();
    }
};

void BM_LoadCommandFile(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.editor.Rebuild());
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture.bytes.size()));
}
BENCHMARK(BM_LoadCommandFile)->Unit(benchmark::kMillisecond);

void BM_WriteCustomFile(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.editor.WriteCustomFile(0, false));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WriteCustomFile)->Unit(benchmark::kMillisecond);

void BM_SaveCustomFile(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.editor.SaveCustomFile(0));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SaveCustomFile)->Unit(benchmark::kMillisecond);

} // namespace
