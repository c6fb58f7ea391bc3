// A large /proc status table of the GPL module read as cat reads it, in
// 4 KiB reads, beside one read (each read makes the whole text anew up to
// its place, so the last one is one whole making of it) and beside cat of
// the same bytes from a file; the times and their ratios.
//
//   kproc_bench [rows] [runs]

#include "bos_proc.h"
#include "kmodhost/KernelHost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const bos_proc_column kColumns[] = {
    {"workQueue", 16}, {"name", 32}, {"maxTime", 8}, {"avgTime", 8},
    {"runCount", 10},  {"cpuRunCount", 12}, {"cpuRunCount", 12},
};

// Rows shaped as the task table's: five members and four per-processor
// counts, which wrap onto a second row.
int rows(bos_proc_ctx* ctx, int index, void* userData)
{
    if (index < 0 || index >= *static_cast<int*>(userData))
        return -EINVAL;
    bos_proc_object_list_start(ctx);
    bos_proc_object_add_string(ctx, "workQueue", "cdi_wq_%s", index % 2 ? "Low" : "Medium");
    bos_proc_object_add_string(ctx, "name", "task %d", index);
    bos_proc_object_add_number(ctx, "maxTime", "%d", index % 97);
    bos_proc_object_add_number(ctx, "avgTime", "%d", index % 13);
    bos_proc_object_add_number(ctx, "runCount", "%d", index * 3);
    bos_proc_object_array_start(ctx, "cpu");
    for (int cpu = 0; cpu < 4; ++cpu) {
        bos_proc_object_list_start(ctx);
        bos_proc_object_add_number(ctx, "cpuRunCount", "%d", index + cpu);
        bos_proc_object_list_end(ctx);
    }
    bos_proc_object_array_end(ctx);
    bos_proc_object_list_end(ctx);
    return 0;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The whole file in reads of `chunk`, as cat does.
double readInPieces(const std::string& path, size_t chunk, std::string& text)
{
    const auto start = Clock::now();
    if (!kmodhost::readFile(path, chunk, text)) {
        fprintf(stderr, "kproc_bench: cannot read %s\n", path.c_str());
        exit(1);
    }
    return seconds(Clock::now() - start);
}

// One read at the last page: the text made whole once.
double oneRead(const std::string& path, size_t size)
{
    std::unique_ptr<kmodhost::UserFile> file;
    if (kmodhost::UserFile::open(path, kmodhost::UserFile::kRead, file) != 0)
        exit(1);
    file->seek(static_cast<long long>(size > 4000 ? size - 4000 : 0), KP_SEEK_SET);
    char page[4096];
    const auto start = Clock::now();
    const long n = file->read(page, sizeof page);
    const double took = seconds(Clock::now() - start);
    if (n <= 0) {
        fprintf(stderr, "kproc_bench: the last read gave %ld\n", n);
        exit(1);
    }
    return took;
}

double catFile(const std::string& path)
{
    const char* argv[] = {"cat", path.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, "cat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        fprintf(stderr, "kproc_bench: cannot run cat\n");
        exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return took;
}

} // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    count = std::max(1, count);

    if (bos_proc_init() != 0) {
        fprintf(stderr, "kproc_bench: /proc/tremon does not start\n");
        return 1;
    }
    bos_proc_desc desc{};
    desc.name = "bench";
    desc.objects_fn = rows;
    desc.columns = kColumns;
    desc.column_count = 7;
    desc.user_data = &count;
    bos_proc_obj* obj = nullptr;
    if (bos_proc_create(&desc, &obj) != 0)
        return 1;
    const std::string path = "/proc/tremon/cdi/bench/status";

    std::string text;
    readInPieces(path, 4096, text);
    const std::string copy = (std::filesystem::temp_directory_path() / "kproc_bench.txt").string();
    std::ofstream(copy, std::ios::binary) << text;

    std::vector<double> pieces, one, cat;
    for (int run = 0; run < runs; ++run) {
        std::string again;
        pieces.push_back(readInPieces(path, 4096, again));
        if (again != text) {
            fprintf(stderr, "kproc_bench: the reads disagree\n");
            return 1;
        }
        one.push_back(oneRead(path, text.size()));
        cat.push_back(catFile(copy));
    }
    std::filesystem::remove(copy);
    bos_proc_destroy(obj);
    bos_proc_cleanup();
    kmodhost::reset();

    const double p = median(pieces), o = median(one), c = median(cat);
    printf("status table of %d objects: %zu bytes, %zu reads of 4 KiB\n", count, text.size(),
           (text.size() + 4094) / 4095);
    printf("  4 KiB reads         %10.3f ms\n", p * 1000);
    printf("  one read (a whole)  %10.3f ms\n", o * 1000);
    printf("  cat of a file       %10.3f ms\n", c * 1000);
    printf("  4 KiB reads / one read   %8.1f\n", p / o);
    printf("  4 KiB reads / cat        %8.1f\n", p / c);
    return 0;
}
