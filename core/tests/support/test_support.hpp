// Helpers shared by the engine tests: scratch folders, whole-file access, and byte
// sources and sinks that fail on purpose.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "noctavel_core/crypto.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_test {

namespace fs = std::filesystem;
using noctavel_core::Bytes;

inline constexpr std::size_t kMiB = 1048576;
// The cheapest Argon2id cost the policy accepts, so that tests derive keys quickly.
inline constexpr noctavel_core::crypto::Argon2Params kCheapest{8192, 1, 1};
inline constexpr std::string_view kPassword = "mot de passe de test";
inline constexpr std::string_view kTmpPrefix = ".noctavel-tmp-";
inline const noctavel_core::format::ProgressCallback kAlwaysOn = [](const noctavel_core::format::ProgressUpdate&) { return true; };

// A fresh folder under the system's temporary folder, removed with its content when released.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Makes `dir` the process's current folder for its lifetime, and the previous one current again
// when it ends, also when a failed assertion leaves the test early.
class CurrentFolderAt {
public:
    explicit CurrentFolderAt(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentFolderAt() { fs::current_path(previous_); }
    CurrentFolderAt(const CurrentFolderAt&) = delete;
    CurrentFolderAt& operator=(const CurrentFolderAt&) = delete;

private:
    fs::path previous_;
};

Bytes read_file(const fs::path& path);
void write_file(const fs::path& path, const Bytes& content);
void write_file(const fs::path& path, std::string_view content);

// An archive stream made by hand, whatever its entries say: (path, kind, content), each file's
// content (kind 0) compressed as the engine compresses it, every other kind written with no
// data. The same path twice, which no encryption packs, makes a restore rename the second.
using StreamEntry = std::tuple<std::string, std::uint8_t, std::string>;
Bytes archive_stream(const std::vector<StreamEntry>& entries);
// A container at the cheapest cost whose archive stream is `stream`, written by the container
// writer itself.
void write_container_of_stream(const fs::path& path, const Bytes& stream,
                               std::string_view password = kPassword);

// Names in `dir` (sorted), for checks such as "no temporary remains".
std::vector<std::string> list_names(const fs::path& dir);
// True when some name in `dir` starts with `prefix`.
bool has_entry_with_prefix(const fs::path& dir, std::string_view prefix);
// True when `dir` holds neither a temporary output nor a temporary extraction folder.
bool no_temporaries(const fs::path& dir);

// Deterministic pseudo-random bytes.
Bytes pseudo_random_bytes(std::size_t n, std::uint64_t seed);

// A reader over `data` that fails with an Other io error once `fail_after` bytes were
// handed out (the failing read gives no bytes).
class FailingReader final : public noctavel_core::ByteReader {
public:
    FailingReader(Bytes data, std::size_t fail_after) : data_(std::move(data)), fail_after_(fail_after) {}
    std::expected<std::size_t, noctavel_core::IoError> read(noctavel_core::MutableByteSpan out) override;

private:
    Bytes data_;
    std::size_t fail_after_;
    std::size_t pos_ = 0;
};

// A writer that keeps what it receives and fails with a StorageFull io error once
// `fail_after` bytes were accepted.
class FailingWriter final : public noctavel_core::ByteWriter {
public:
    explicit FailingWriter(std::size_t fail_after) : fail_after_(fail_after) {}
    std::expected<std::size_t, noctavel_core::IoError> write(noctavel_core::ByteSpan data) override;
    const Bytes& received() const { return received_; }

private:
    std::size_t fail_after_;
    Bytes received_;
};

// Limits the size of files this process writes while it lives, so that writing past `bytes`
// fails with the system's "file too large" error.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// Lowers the number of files this process may hold open while it lives.
class OpenFilesLimit {
public:
    explicit OpenFilesLimit(rlim_t files);
    ~OpenFilesLimit();
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

private:
    rlimit previous_{};
};

// A file system mounted on the new folder `where` while it lives, and unmounted when it ends,
// also when a failed assertion leaves the test early. Mounting needs root, which these tests are
// run as: where it is refused (or a tool it needs is missing), `mounted()` is false and
// `refusal()` says why, for the test to fail with.
class TestMount {
public:
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool mounted() const { return refusal_.empty(); }
    const std::string& refusal() const { return refusal_; }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

protected:
    // Makes the mount point, then runs `mount`, which mounts there and gives why it could not
    // ("" once mounted).
    TestMount(const fs::path& where, const std::function<std::string()>& mount);

private:
    fs::path path_;
    std::string refusal_;
};

// A fresh tmpfs mounted with `options` (such as "size=1m").
class TmpfsMount final : public TestMount {
public:
    TmpfsMount(const fs::path& where, const std::string& options);
};

// The folder `folder` shown again at `where` by a bind mount: one file system, two mounts.
class BindMount final : public TestMount {
public:
    BindMount(const fs::path& folder, const fs::path& where);
};

// A fresh exFAT image of `size` bytes at `image` (made by mkfs.exfat), mounted through FUSE
// (exfat-fuse, on a loop device) with `options`, such as "uid=1000,umask=022": a stick as a
// desktop mounts it for its user, every item owned by the user and with the rights the mount
// gives.
class ExfatMount final : public TestMount {
public:
    ExfatMount(const fs::path& image, const fs::path& where, std::uint64_t size, const std::string& options);
};

// The folder `folder` shown at `where` through FUSE (bindfs), every item owned by `owner` and
// `group` whoever made it, and with the rights it was given, open to every user: how sshfs
// shows a server's items without mapping users.
class OneOwnerMount final : public TestMount {
public:
    OneOwnerMount(const fs::path& folder, const fs::path& where, unsigned owner, unsigned group);
};

// Makes a chain of `depth` folders named `name` under `root` (by relative steps, so that no
// path gets long) and gives the chain's relative path.
std::string make_deep_folders(const fs::path& root, int depth, const std::string& name = "d");
// Writes `content` into the new file `relative` ("/"-joined) under `root`, whose folders exist,
// reached one folder at a time.
void write_file_by_steps(const fs::path& root, const std::string& relative, std::string_view content);
// Every item under `root`, by relative path: a file's content, or nullopt for a folder; links
// are listed as "->" and their target, never followed. Folders are entered one at a time by
// name, so that the paths may be longer than the system lets a path be.
std::map<std::string, std::optional<std::string>> snapshot_by_steps(const fs::path& root);
// The content of the file `relative` ("/"-joined) under `root`, reached one folder at a time,
// so that its whole path may be longer than the system lets a path be.
Bytes read_file_by_steps(const fs::path& root, const std::string& relative);

// A second process that answers requests: run as the unprivileged user "nobody" when the tests
// run as root, as the tests' own user otherwise. It stands for another local user, or for a
// user whom permissions stop. `answer` runs in that process, once per request.
class OtherUser {
public:
    using Answer = std::function<std::string(const std::string& request)>;
    explicit OtherUser(Answer answer);
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Sends `request` and gives the answer.
    std::string ask(const std::string& request);
    // True when the process runs as another user than the tests.
    bool is_another_user() const { return another_; }

private:
    int pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool another_ = false;
};

}  // namespace noctavel_test
