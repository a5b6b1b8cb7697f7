// A stand-in for a program another one starts: writes its working folder, its argument vector and the
// descriptors above the standard three it was left with, each ended by a NUL, to the file named by
// ARGV_RECORD_FILE, then ends. The file appears whole (written beside it and renamed), so a test can wait
// for it.
#include <dirent.h>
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
    record.append(std::to_string(argc)).push_back('\0');
    for (int i = 0; i < argc; ++i)
        record.append(argv[i]).push_back('\0');
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return 7;
    for (const dirent* entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds))
            record.append(entry->d_name).push_back('\0');
    }
    closedir(fds);
    const std::string partial = std::string(target) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr)
        return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written)
        return 5;
    return std::rename(partial.c_str(), target) == 0 ? 0 : 6;
}
