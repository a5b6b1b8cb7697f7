// Placeholders until the block transfer and the dump receiver are in: every send fails cleanly.
#include "hoz/fplib.h"

int FlashSendStream(FlashProgrammerStruct* job, std::uint8_t*)
{
    return job->Fail(FPL_ERR_NOT_COMPLETED, "Not completed (0x00000000 - 0x00000000)");
}

int FlashSendStreamUSB1(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return FlashSendStream(job, stream);
}

int FlashSendStream_Synchronized(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return FlashSendStream(job, stream);
}

int SendChunkData(FlashProgrammerStruct* job, std::uint8_t* stream)
{
    return FlashSendStream(job, stream);
}

bool ReceiveData(const std::string&, FlashProgrammerStruct*)
{
    return true;
}

std::size_t BufferToFile(const std::uint8_t*, std::size_t, const std::string&, FlashProgrammerStruct*)
{
    return 0;
}
