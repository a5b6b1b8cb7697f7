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
#include "support/treehost.h"

namespace {

constexpr int kItems = 10000;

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

// File 0 alone: the others hidden, no base file.
struct Fixture {
    testsupport::FakeTreeEditorHost host;
    testsupport::FakeSequenceControl sequences;
    pemro::CommandTreeEditor editor{host, sequences};
    std::string bytes = LargeFile();

    Fixture()
    {
        host.hidden = {false, true, true};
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
