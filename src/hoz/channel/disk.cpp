/*
 * Lets a plain file stand in for a port. The constructor opens the file and starts the pump
 * thread, which on each pass moves one contiguous piece between the file and a ring under the
 * device lock, then pauses on wake_. ChannelReady and the destructor set their flag first and then
 * wake_, so the pump sees the reason when it wakes. The destructor joins the pump before it
 * touches the file, so the two never write at once.
 */
#include "hoz/channel/disk.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace hoz {

namespace {
// SetSignals and ClearSignals change only these four, so through them RTS and DTR keep the state
// the constructor gave them.
constexpr int kExternalSignals = kSignalCts | kSignalDsr | kSignalDcd | kSignalRi;
constexpr std::string_view kSourceFile = "hoz/disk";
} // namespace

CDisk::CDisk(const std::string& fileName, int fileMode, platform::Clock& clock, bool holdUntilReady)
    : clock_(clock), playing_(!holdUntilReady)
{
    SetTypeCode(kDeviceDisk);
    if (fileMode != kModeRead && fileMode != kModeWrite) {
        SetLastError("Bad file mode");
        // An early return leaves Inited false and no thread running; the destructor copes with
        // both a missing file and a missing thread.
        return;
    }
    mode_ = fileMode;
    const int flags = mode_ == kModeRead ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        SetLastError("Can not open DllFileName");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        answer_ = true;
        Buffer().LineStatus = kSignalAll;
        // Equal to the word above, so the start does not look like a change of the lines.
        Buffer().PrevLineStatus = kSignalAll;
    }
    try {
        pump_ = std::thread(&CDisk::Pump, this);
    } catch (const std::system_error&) {
        SetLastError("CreateThread LowLevelError");
        return;
    }
    SetInited(true);
}

CDisk::~CDisk()
{
    if (pump_.joinable()) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            stop_ = true;
        }
        // Cuts the pump's pause short, so the join need not wait for it to run out.
        wake_.Set();
        pump_.join();
    }
    if (fd_ >= 0) {
        // Whatever the channel queued since the pump's last pass still belongs in the recording.
        std::lock_guard<std::recursive_mutex> guard(Lock());
        if (mode_ == kModeWrite) {
            // Each call writes up to the end of the buffer at most, so held bytes that wrap need
            // at least two. A refused write ends the loop, or it would never finish.
            while (Buffer().Tx.Used() > 0 && WriteOnce()) {
            }
        }
        ::close(fd_);
        fd_ = -1;
    }
}

bool CDisk::WriteOnce()
{
    Ring& tx = Buffer().Tx;
    const int n = tx.ContiguousUsed();
    if (n <= 0) {
        return true;
    }
    ssize_t written;
    // A write interrupted by a signal before it moved a byte is simply repeated.
    do {
        written = ::write(fd_, tx.ReadPtr(), static_cast<std::size_t>(n));
    } while (written < 0 && errno == EINTR);
    if (written > 0) {
        // The file may take fewer bytes than offered: of 100 offered and 60 written, 40 stay in
        // the ring for the next pass.
        tx.Consumed(static_cast<int>(written));
        return true;
    }
    // The bytes stay in the ring (the channel sees it fill up) and the failure is recorded for the
    // channel instead of being dropped.
    Buffer().SetThreadErrorFile(kSourceFile);
    Buffer().RecordThreadError(kThreadErrorIo, __LINE__);
    SetLastError("Can not write DllFileName");
    return false;
}

void CDisk::Pump()
{
    while (!stop_) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            if (mode_ == kModeRead && playing_) {
                Ring& rx = Buffer().Rx;
                const int room = rx.ContiguousFree();
                // With the ring full nothing is read, so the file position stands still and no
                // byte is lost.
                if (room > 0) {
                    // End of file (0) and read errors leave the ring as it is; the pump keeps polling.
                    const ssize_t got = ::read(fd_, rx.WritePtr(), static_cast<std::size_t>(room));
                    if (got > 0) {
                        rx.Produced(static_cast<int>(got));
                    }
                }
            } else {
                WriteOnce();
            }
        }
        ++Buffer().Passes;
        if (wake_.WaitFor(std::chrono::milliseconds(kPauseMs), clock_))
            wake_.Reset(); // the stop flag and playing_ carry what the wake meant
    }
}

void CDisk::ChannelReady()
{
    playing_ = true;
    wake_.Set();
}

bool CDisk::IsInited()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return answer_;
}

int CDisk::SetSpeed(std::string_view)
{
    return 0;
}

int CDisk::SetFormat(std::string_view)
{
    return 0;
}

int CDisk::SetFlow(std::string_view)
{
    return 0;
}

int CDisk::SetSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus |= mask & kExternalSignals;
    return 0;
}

int CDisk::ClearSignals(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~(mask & kExternalSignals);
    return 0;
}

int CDisk::GetSignals(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

int CDisk::WaitTxEmpty(int)
{
    return 0;
}

bool CDisk::IsActive()
{
    return true;
}

// The status bits share the line-status word with the signals, so they take the same lock.
int CDisk::SetStatusBits(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Takes the mask unfiltered, unlike SetSignals, so RTS and DTR can change here as well.
    Buffer().LineStatus |= mask;
    return 0;
}

int CDisk::ClearStatusBits(int mask)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    Buffer().LineStatus &= ~mask;
    return 0;
}

int CDisk::GetStatusBits(int& word)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    word = Buffer().LineStatus;
    return 0;
}

} // namespace hoz
