#pragma once

#include <string>

// Writer of RX/TX trace files: time-stamped hex dumps of device traffic and text notes. Every record opens,
// appends to and closes the file, so the file can be read while a trace runs. The file lies in the current
// folder of the process and is named after the local date at construction.
class TraceFile {
public:
    TraceFile();

    // Moves the file name to the first "<base>N.txt" that does not exist yet; the counter carries over to
    // the next call. Always true.
    bool FindFreeFileName();
    bool FileExists(const std::string& name) const;

    void SetTextDisabled(bool disabled);
    // Also enables text records.
    void SetHexDisabled(bool disabled);

    // Local time "%H:%M:%S" plus " RX<< " when received is 1, else " TX>> ".
    std::string BuildDirectionStamp(int received) const;

    // Both return false when disabled or when the file cannot be opened.
    bool WriteText(const std::string& text);
    bool WriteHexDump(const unsigned char* data, int length, int received);

    // Lower-case hex digit pairs without separators.
    void HexString(const unsigned char* data, int length, std::string& result) const;

    const std::string& GetFileName() const { return fileName_; }

private:
    std::string baseName_;
    std::string fileName_;
    int counter_ = 0;
    int lineWidth_ = 100;
    bool hexDisabled_ = false;
    bool textDisabled_ = true;
};
