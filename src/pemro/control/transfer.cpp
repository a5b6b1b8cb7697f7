#include "pemro/control/transfer.h"

#include "platform/clock.h"

namespace pemro::control {

std::uint64_t ChunkCount(std::uint64_t size, bool largeChunks)
{
    return size / (largeChunks ? kLargeChunk : kRawChunk) + 1;
}

FileTransfer::FileTransfer(platform::Clock* clock) : clock_(clock ? *clock : platform::DefaultClock()) {}

FileTransfer::~FileTransfer()
{
    Cancel();
    Join();
}

bool FileTransfer::Start(TransferJob /*job*/, ITransferEvents& /*events*/)
{
    return false;
}

void FileTransfer::Cancel()
{
    running_ = false;
}

bool FileTransfer::Running() const
{
    return busy_.load();
}

void FileTransfer::Join()
{
    if (thread_.joinable())
        thread_.join();
}

TransferResult FileTransfer::Run(const TransferJob& /*job*/, ITransferEvents& /*events*/,
                                 std::atomic<bool>& /*running*/, platform::Clock& /*clock*/,
                                 std::string* /*moduleAnswer*/)
{
    return TransferResult::FileError;
}

} // namespace pemro::control
