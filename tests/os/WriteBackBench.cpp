// Weighs the ways of knowing that recovered files reached the disk, with the calls the recovery
// makes: no check at all (the old way: files written, one syncfs at the end, failures not traced
// to a file), fdatasync per file, and batches of WriteBackQueue::batchFiles files, flushed with one
// syncfs and then asked one by one with fdatasync. Not a test: run by hand on a disk file system,
//   os_write_back_bench FOLDER [files] [bytes per file] [runs]
#include "os/OutputFolder.h"
#include "recovery/Recoverer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

enum class Way { Unchecked, EachFile, Batch, StartedBatch };

double Run(const std::string& parent, Way way, int files, std::size_t bytes, int round) {
    const std::string path = parent + "/wb-" + std::to_string(static_cast<int>(way)) + "-" + std::to_string(round);
    int error = 0;
    os::OutputFolder::MakeDirectory(path, &error);
    auto folder = os::OutputFolder::Open(path, &error);
    if (!folder) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7919 + static_cast<std::size_t>(round));
    std::vector<std::unique_ptr<os::OutputFile>> open;
    auto settle = [&] {
        if (way == Way::StartedBatch)
            for (auto& f : open) f->StartWriteBack();
        else if (!open.empty())
            open.front()->SyncFileSystem(&error);
        for (auto& f : open) {
            f->Sync(&error);
            f->Close(&error);
        }
        open.clear();
    };
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < files; ++n) {
        auto file = folder->CreateUnnamed(&error);
        file->WriteAll(data.data(), data.size(), &error);
        folder->LinkWithFreeName(*file, "f" + std::to_string(n), &error);
        if (way == Way::EachFile) file->Sync(&error);
        if (way == Way::Batch || way == Way::StartedBatch) {
            open.push_back(std::move(file));
            if (open.size() >= recovery::WriteBackQueue::batchFiles) settle();
        } else {
            file->Close(&error);
        }
    }
    settle();
    if (way == Way::Unchecked) folder->Sync(&error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(path);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [files] [bytes per file] [runs]\n", argv[0]);
        return 2;
    }
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    const auto bytes = static_cast<std::size_t>(argc > 3 ? std::atol(argv[3]) : 20000);
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    const struct {
        Way way;
        const char* name;
    } ways[] = {{Way::Unchecked, "unchecked, one syncfs at the end"},
                {Way::EachFile, "fdatasync per file"},
                {Way::Batch, "batches: syncfs, then fdatasync each"},
                {Way::StartedBatch, "batches: write-back started, fdatasync each"}};
    constexpr int count = 4;
    double best[count] = {1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < runs; ++r)  // interleaved, so a busy moment hurts every way alike
        for (int w = 0; w < count; ++w) best[w] = std::min(best[w], Run(argv[1], ways[w].way, files, bytes, r));
    std::printf("%d files of %zu bytes in %s, best of %d\n", files, bytes, argv[1], runs);
    for (int w = 0; w < count; ++w)
        std::printf("  %-44s %8.3f s  %5.2fx unchecked\n", ways[w].name, best[w], best[w] / best[0]);
    return 0;
}
