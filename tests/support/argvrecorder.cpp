// A stand-in for a program another one starts: writes its working folder and its argument vector, each
// ended by a NUL, to the file named by ARGV_RECORD_FILE, then ends. The file appears whole (written
// beside it and renamed), so a test can wait for it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* target = std::getenv("ARGV_RECORD_FILE");
    if (target == nullptr || *target == '\0')
        return 2;
    std::string record;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return 3;
    record.append(cwd).push_back('\0');
    for (int i = 0; i < argc; ++i)
        record.append(argv[i]).push_back('\0');
    const std::string partial = std::string(target) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written)
        return 5;
    return std::rename(partial.c_str(), target) == 0 ? 0 : 6;
}
