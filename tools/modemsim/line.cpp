/*
 * Moves bytes between the host's transport and a simulated module, pacing them to the line rate
 * and applying the configured misbehaviour. Open has to come first: it makes the stop event and
 * sets the rate. Waits poll that event, so a single request from another thread ends them.
 * Incoming bytes use up rate credit and are recorded, and the recorded total decides when the
 * module dies. Answers pass the silence and delay checks before they reach the paced writer, while
 * Flood keeps a timetable of its own.
 */
#include "line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace modemsim {

namespace {

constexpr unsigned kWriteStallMs = 1000;  // a host that takes nothing for this long loses the answer
constexpr unsigned kFloodStallMs = 10000; // ...and the rest of a burst, which it may read more slowly
// A write reaches the host's queue a moment after it returns; a host that reads at once may have emptied the
// queue before it is seen filled, so the wait for it is short.
constexpr auto kArrivalWait = std::chrono::milliseconds(200);

} // namespace

Line::Line(Transport& transport, LineOptions options)
    : transport_(transport), opt_(std::move(options)), dieAfter_(opt_.dieAfterBytes)
{
}

Line::~Line()
{
    Close();
}

bool Line::Open()
{
    if (stopFd_ < 0)
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    rate_ = opt_.baud;
    // Both clocks start here, so the time before serving earns no credit.
    readLast_ = writeLast_ = Clock::now();
    return stopFd_ >= 0;
}

// The flag is set before the event is written, so a thread woken by the event finds the flag set
// too. Nothing reads the event back: it stays readable, and later polls on it return at once.
void Line::RequestStop()
{
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
}

void Line::Close()
{
    if (stopFd_ >= 0)
        ::close(stopFd_);
    // With -1 here a second Close, such as the destructor's after an explicit one, does nothing
    // instead of closing a reused descriptor number.
    stopFd_ = -1;
}

ReadResult Line::Read(std::span<std::uint8_t> buffer, int timeoutMs)
{
    pollfd fds[2] = {{transport_.Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno != EINTR)
        return {ReadStatus::Stopped};
    // Stop is looked at before data, so a host that keeps sending cannot hold the thread here.
    if (fds[1].revents != 0)
        return {ReadStatus::Stopped};
    if (fds[0].revents & POLLIN) {
        std::size_t want = Allowed(buffer.size());
        if (want == 0)
            return {ReadStatus::Stopped};
        TakeTokens(want, readTokens_, readLast_);
        // A stop during the wait for credit leaves want uncut, so the read must not go ahead.
        if (stopping_)
            return {ReadStatus::Stopped};
        ssize_t n = ::read(transport_.Fd(), buffer.data(), want);
        if (n > 0) {
            // Only bytes that really came are charged; after a short read the remaining credit
            // serves the next one.
            readTokens_ -= static_cast<double>(n);
            Record(buffer.data(), static_cast<std::size_t>(n));
            return {ReadStatus::Data, static_cast<std::size_t>(n)};
        }
        // A failing descriptor may be reported ready again at once; the pause keeps a caller's
        // loop from spinning.
        if (n < 0 && errno != EAGAIN && errno != EINTR && Pause(10))
            return {ReadStatus::Stopped};
        return {ReadStatus::Nothing};
    }
    if (fds[0].revents & (POLLHUP | POLLERR))
        return {Pause(10) ? ReadStatus::Stopped : ReadStatus::Nothing};
    return {r == 0 ? ReadStatus::TimedOut : ReadStatus::Nothing};
}

int Line::ReadByteWithin(unsigned ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && Allowed(1) != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return -1;
        pollfd fds[2] = {{transport_.Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // Slices of at most 100 ms bring the loop back to the stop flag and to the byte limit,
        // which another thread may change meanwhile.
        int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
        if (r < 0 && errno != EINTR)
            return -1;
        if (fds[1].revents != 0)
            return -1;
        if (!(fds[0].revents & POLLIN)) {
            if ((fds[0].revents & (POLLHUP | POLLERR)) && Pause(10))
                return -1;
            continue;
        }
        std::size_t want = 1;
        TakeTokens(want, readTokens_, readLast_);
        std::uint8_t byte = 0;
        if (::read(transport_.Fd(), &byte, 1) == 1) {
            readTokens_ -= 1.0;
            Record(&byte, 1);
            return byte;
        }
    }
    return -1;
}

std::size_t Line::Pending() const
{
    int n = 0;
    if (::ioctl(transport_.Fd(), FIONREAD, &n) != 0)
        return 0;
    return static_cast<std::size_t>(std::max(n, 0));
}

bool Line::Answer(const Bytes& bytes, Delay delay)
{
    if (Silent() || bytes.empty())
        return false;
    // The delay is waited out once for the whole answer, even when it then goes out byte by byte.
    if (delay == Delay::Apply && opt_.answerDelayMs != 0 && Pause(opt_.answerDelayMs))
        return false;
    if (!opt_.splitAnswers)
        return WriteOut(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!WriteOut(Bytes{bytes[i]}))
            return false;
        if (i + 1 < bytes.size() && Pause(opt_.splitGapMs))
            return false;
    }
    return true;
}

bool Line::AnswerInTwo(const Bytes& bytes, std::size_t at, unsigned pauseMs, Delay delay)
{
    // A cut at either end would leave one part empty, so the answer goes out as one. Of 5 bytes
    // cut at 2, the host gets 2 and then 3.
    if (at == 0 || at >= bytes.size())
        return Answer(bytes, delay);
    if (Silent())
        return false;
    if (delay == Delay::Apply && opt_.answerDelayMs != 0 && Pause(opt_.answerDelayMs))
        return false;
    const auto cut = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    if (!WriteOut(Bytes(bytes.begin(), cut)))
        return false;
    WaitTaken();
    if (Pause(pauseMs))
        return false;
    return WriteOut(Bytes(cut, bytes.end()));
}

void Line::WaitTaken()
{
    if (!transport_.HostUnread())
        return; // the transport cannot tell: the pause alone must do
    auto unread = [this] { return transport_.HostUnread().value_or(0); };
    auto until = Clock::now() + kArrivalWait;
    while (unread() == 0 && Clock::now() < until) {
        if (Pause(1))
            return;
    }
    // From here an empty queue counts as read. A host that leaves bytes lying for a second ends
    // the wait as well, and the second part is still sent.
    until = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (unread() != 0 && Clock::now() < until) {
        if (Pause(1))
            return;
    }
}

std::size_t Line::Flood(std::span<const std::uint8_t> block, std::size_t total, bool paced)
{
    if (Silent() || block.empty())
        return 0;
    std::size_t done = 0;
    const auto start = Clock::now();
    while (done < total && !stopping_) {
        pollfd fds[2] = {{transport_.Fd(), POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(kFloodStallMs));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || fds[1].revents != 0)
            break; // stopped, or the host has stopped reading
        if (!(fds[0].revents & POLLOUT)) {
            if ((fds[0].revents & (POLLHUP | POLLERR)) && Pause(10))
                break;
            continue;
        }
        // The position in the block follows from done alone, so a short write resumes at the right
        // byte. A block of 4096 and a total of 10000 give unpaced writes of at most 4096, 4096 and
        // 1808.
        const std::size_t offset = done % block.size();
        std::size_t want = std::min(total - done, block.size() - offset);
        if (paced && opt_.pace && rate_ > 0) {
            // Pieces of 5 ms of the line each, when they are due: as a serial driver hands them on.
            const double rate = rate_ / 10.0;
            // At 115200 baud the rate is 11520 bytes per second and a piece is 57 bytes; at 9600
            // the 5 ms would give 4, so the floor of 16 applies.
            want = std::min(want, std::max<std::size_t>(16, static_cast<std::size_t>(rate * 0.005)));
            // Due times count from the start, not from the previous piece, so late wake-ups do not
            // add up. A first piece of 57 bytes at 115200 baud is due after about 4.9 ms, when its
            // last byte would have crossed the line.
            const auto due =
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(done + want) / rate));
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
            if (wait.count() > 0) {
                const timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                                  static_cast<long>(wait.count() % 1000000000)};
                pollfd stop{stopFd_, POLLIN, 0};
                if (::ppoll(&stop, 1, &ts, nullptr) > 0)
                    break;
            }
        }
        ssize_t n = ::write(transport_.Fd(), block.data() + offset, want);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return done;
}

bool Line::Pause(unsigned ms)
{
    if (ms == 0)
        return stopping_;
    pollfd fd{stopFd_, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(std::min<unsigned>(ms, INT_MAX))) > 0 || stopping_;
}

Verdict Line::Judge(std::size_t index, bool answered)
{
    // With a limit of 3, indexes 0 to 2 pass and index 3 stops. Setting dead_ makes Silent true,
    // which also mutes later answers and floods.
    if (opt_.stopAfterBlocks && index >= *opt_.stopAfterBlocks) {
        dead_ = true;
        return Verdict::Stop;
    }
    // The index is remembered so that a resend judged under the same number passes, unless
    // nackAlways is set. Where no answer is expected, nothing is remembered and the refusal is
    // still to come.
    if (answered && !Silent() && opt_.nackBlocks.count(index) != 0 &&
        (opt_.nackAlways || refused_.count(index) == 0)) {
        refused_.insert(index);
        return Verdict::Refuse;
    }
    return Verdict::Answer;
}

Bytes Line::Traffic() const
{
    std::lock_guard lock(mutex_);
    return traffic_;
}

std::size_t Line::Allowed(std::size_t want)
{
    std::lock_guard lock(mutex_);
    if (!dieAfter_)
        return want;
    // With a limit of 100 and 90 bytes taken, a request for 64 is cut to 10; once those have come
    // the result is 0, which Read reports as stopped.
    const std::size_t taken = traffic_.size();
    return taken >= *dieAfter_ ? 0 : std::min(want, *dieAfter_ - taken);
}

std::size_t Line::BytesReceived() const
{
    std::lock_guard lock(mutex_);
    return traffic_.size();
}

// Whatever reads from the transport has to report here: the length of traffic_ is also the count
// that the byte limit is measured against.
void Line::Record(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard lock(mutex_);
    traffic_.insert(traffic_.end(), data, data + size);
    if (dieAfter_ && traffic_.size() >= *dieAfter_)
        died_ = true;
}

void Line::DieAfterMore(std::size_t more)
{
    std::lock_guard lock(mutex_);
    // The limit is stored as a total and replaces an earlier one: 500 bytes taken and 20 more give
    // 520. The lock keeps the count from moving in between.
    dieAfter_ = traffic_.size() + more;
}

// The stall time starts afresh for each write, so a slow host that keeps taking bytes still gets
// the whole answer. A false result may come after a part has gone out.
bool Line::WriteOut(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t want = bytes.size() - done;
        TakeTokens(want, writeTokens_, writeLast_);
        pollfd fds[2] = {{transport_.Fd(), POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(kWriteStallMs));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false; // the host has stopped reading; the rest is lost as on a real line
        // This must precede the write, because a stop inside TakeTokens returns with want uncut.
        if (fds[1].revents != 0)
            return false;
        if (!(fds[0].revents & POLLOUT))
            continue;
        ssize_t n = ::write(transport_.Fd(), bytes.data() + done, want);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            writeTokens_ -= static_cast<double>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Waits for at least one byte of credit and cuts want to the whole bytes available. It subtracts
// nothing; the caller charges what the transfer actually moved.
void Line::TakeTokens(std::size_t& want, double& tokens, Clock::time_point& last)
{
    if (!opt_.pace || rate_ == 0)
        return;
    const double rate = rate_ / 10.0;
    // A few milliseconds' worth: enough for whole reads, small enough that bursts stay near the rate.
    const double cap = std::max(16.0, rate * 0.005);
    for (;;) {
        auto now = Clock::now();
        // Idle time earns no more than the cap: 57.6 at 115200 baud, so 57 bytes at once, and 16
        // at 9600, where 5 ms alone would give 4.8.
        tokens = std::min(cap, tokens + std::chrono::duration<double>(now - last).count() * rate);
        last = now;
        if (tokens >= 1.0)
            break;
        // With no credit at 9600 baud this is about 1.04 ms, too fine for poll's whole
        // milliseconds, hence ppoll.
        auto wait = std::chrono::duration<double>((1.0 - tokens) / rate);
        timespec ts{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
        pollfd fd{stopFd_, POLLIN, 0};
        if (::ppoll(&fd, 1, &ts, nullptr) > 0)
            return;
    }
    want = std::min(want, static_cast<std::size_t>(tokens));
}

} // namespace modemsim
