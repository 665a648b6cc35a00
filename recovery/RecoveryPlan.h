#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace recovery {

// Settles, file after file in record order, the name each recovered file will take in the output
// folder, so that the names are the same however many workers copy the files and in whatever
// order they finish: a name the folder holds, or that an earlier file of this run was given, is
// numbered ("report (2).doc") as the folder would number it.
//
// Memory stays bounded: a name is remembered only while its file is being copied, and for a few
// batches after (for looks made ahead); once the file is named on storage the folder itself holds
// it. Only names of files that failed stay remembered, so that a later file is numbered the same
// whether the failure is known yet or not.
class RecoveryPlan {
public:
    // Tells whether the output folder holds `path` now: a name, or "a/b/name" beneath it, of any
    // depth. Only what is known to be there counts: where the folder cannot tell, the name is
    // given as it is, and the recoverer's create says what stands in the way.
    using FolderHolds = std::function<bool(const std::string& path)>;

    // `startsEmpty`: the output folder holds nothing as the run begins, so that it comes to hold
    // only what this run puts there; it is then asked only about names this run has done (and
    // a few others: see doneNames_). Each question the folder is spared is a lookup that would
    // have waited for the files being named in it.
    explicit RecoveryPlan(FolderHolds folderHolds, bool startsEmpty = false);

    // What the folder said about a file's own, unnumbered name when asked ahead of the naming.
    struct Look {
        std::uint64_t batch = 0;  // batches ended when it was asked
        bool held = false;
    };
    // Asks the folder about the unnumbered name of a file, on any thread, while Name, Done and
    // EndBatch go on at once on the thread that names: the question the naming asks for most
    // files can then be asked in parallel, ahead of it.
    Look LookAhead(std::u16string_view folder, std::u16string_view stored) const;

    // The name for the next file, whose stored name is `stored` ("name" or "name:stream"), in the
    // output folder's subfolder `folder` ("/a/b" as on the volume; "" for the folder itself).
    std::string Name(std::u16string_view folder, std::u16string_view stored);
    // The same, with the folder's answer for the unnumbered name from a LookAhead made earlier:
    // the same name as Name would give then, as long as the look is at most `span` batches old
    // (see EndBatch).
    std::string Name(std::u16string_view folder, std::u16string_view stored, const Look& look);
    // The file given `name` in `folder` is done: named on storage when `named`, else it failed
    // and left no file.
    void Done(std::u16string_view folder, const std::string& name, bool named);
    // Ends a batch of Done calls. A name done since a look was made may not have been in the
    // folder yet when it was asked, so the names of the last `span` batches stay remembered.
    void EndBatch(std::uint64_t span);

    // "a/b/name": where a file of `name` in `folder` lies beneath the output folder, each folder
    // named as the recoverer makes it.
    static std::string RelativePath(std::u16string_view folder, const std::string& name);

private:
    bool Taken(const std::string& path) const;
    // The folder's answer, asked only when it can be yes.
    bool Holds(const std::string& path) const;
    // The bits of doneNames_ for `path`.
    static void FilterBits(const std::string& path, std::size_t bits[3]);
    // Given to a file of this run that is being copied or failed.
    bool Given(const std::string& path) const;
    std::string NameFrom(std::u16string_view folder, const std::string& base, bool baseTaken);

    FolderHolds folderHolds_;
    // Names done in this run, for a folder that started empty: a filter of fixed size (4 MiB)
    // that may say yes for a name never done (more often as names grow past some millions) but
    // never says no for one done. Set on the naming thread, read by lookers on any thread.
    std::unique_ptr<std::atomic<std::uint64_t>[]> doneNames_;
    // Keyed by the relative path.
    std::unordered_set<std::string> copying_;  // given, not yet done
    std::unordered_set<std::string> failed_;
    std::unordered_map<std::string, std::uint64_t> nextNumber_;      // a speed-up only, cleared when large
    std::atomic<std::uint64_t> batches_{0};                          // ended so far
    std::unordered_map<std::string, std::uint64_t> recent_;          // named on storage, in batch ...
    std::deque<std::pair<std::uint64_t, std::string>> recentOrder_;  // ... oldest first
};

}  // namespace recovery
