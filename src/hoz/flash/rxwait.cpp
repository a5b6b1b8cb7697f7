/*
 * Passes a job's waiting time asleep on an event that the channel's receive listener sets, or on
 * the caller's poll interval when the channel gives no such notice.
 */
#include "hoz/flash/rxwait.h"

#include <algorithm>

#include "hoz/flash/fplib.h"

CRxWait::CRxWait(FlashProgrammerStruct* job) : job_(job)
{
    CChannel* channel = job_->Channel;
    told_ = channel && channel->RxListenerHearsAll();
    if (told_)
        channel->SetRxListener([this] { arrived_.Set(); });
}

CRxWait::~CRxWait()
{
    if (told_)
        job_->Channel->SetRxListener({});
}

void CRxWait::Sleep(std::uint32_t pollMs)
{
    if (!told_) {
        job_->SleepMs(pollMs);
        return;
    }
    // CheckTimeout ends the wait once more than TimeoutMs have passed since it was armed.
    const std::uint32_t elapsed = job_->Now() - job_->TimeoutStart;
    if (elapsed > job_->TimeoutMs)
        return;
    // The extra millisecond carries the sleep past the deadline, because elapsed equal to
    // TimeoutMs still counts as waiting.
    const std::uint32_t left = job_->TimeoutMs - elapsed + 1;
    arrived_.WaitMs(std::min(left, kSliceMs), *job_->Clock);
}
