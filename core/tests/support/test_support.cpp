/*
 * Builds the surroundings the engine tests run in and takes them down again: scratch folders,
 * hand-made streams, process limits, mounts and a second process. The guards save the earlier
 * state in their constructor and put it back in their destructor, so nested guards must end in
 * reverse order of creation. The mounts share one base, which runs a callable from the derived
 * class and keeps its answer as a string, empty meaning mounted. The by-steps helpers walk with
 * folder descriptors and single names, so the paths they hand to the system do not grow with
 * depth. The second process is a fork that trades length-prefixed messages with the test over two
 * pipes.
 */
#include "test_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include "endian.hpp"
#include "noctavel_core/archive.hpp"
#include "noctavel_core/compress.hpp"
#include "platform/platform.hpp"

namespace noctavel_test {

using noctavel_core::IoError;
using noctavel_core::IoKind;

ScratchDir::ScratchDir() {
    // mkdtemp writes the chosen name over the X's in place, so the template must be a writable
    // string, and path_ is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "noctavel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // A destructor that throws would end the whole test program, so every filesystem call here
    // reports through ec instead.
    std::error_code ec;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links and so does fs::permissions, so without the link check a link
        // would change the rights of a folder outside the tree. The rights are added before the
        // iterator steps on and enters the folder, so a folder with mode 0 can still be listed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk yields only what lies under the root, so the root's own rights are restored
    // separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    // A tree whose paths are longer than the system opens whole is beyond the standard
    // library's walk; the engine's own goes down one folder at a time.
    if (ec) {
        if (auto dir = noctavel_core::platform::Dir::open(path_)) {
            (void)noctavel_core::platform::remove_contents(*dir, path_);
            ::rmdir(path_.c_str());
        }
    }
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws, so that a missing file is not taken for an empty one.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& content) {
    // An earlier, longer file is cut first, so none of its tail remains after the new content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::string_view content) {
    write_file(path, Bytes(content.begin(), content.end()));
}

Bytes archive_stream(const std::vector<StreamEntry>& entries) {
    using noctavel_core::store_be;
    // The stream opens with the number of entries on four bytes, big-endian. Each entry is then a
    // two-byte path length, the path, one byte of kind, four of mode, eight of data length, and
    // the data.
    Bytes out(4);
    store_be(out.data(), static_cast<std::uint32_t>(entries.size()));
    for (const auto& [path, kind, content] : entries) {
        Bytes data;
        if (kind == 0) {
            const auto compressed =
                noctavel_core::compress::compress_bytes(Bytes(content.begin(), content.end())).value();
            data.assign(compressed.begin(), compressed.end());
        }
        // Kept as an index, since the resize may move the buffer. For the path "a/b" the entry
        // head takes 2 + 3 + 1 + 4 + 8 = 18 bytes, with the kind at offset 5, the mode at 6 and
        // the data length at 10.
        const std::size_t at = out.size();
        out.resize(at + 2 + path.size() + 1 + 4 + 8);
        // The length has 16 bits, so a path must stay within 65,535 bytes to be described
        // correctly.
        store_be(out.data() + at, static_cast<std::uint16_t>(path.size()));
        std::copy(path.begin(), path.end(), out.begin() + static_cast<long>(at + 2));
        out[at + 2 + path.size()] = kind;
        store_be(out.data() + at + 3 + path.size(), noctavel_core::archive::kEntryMode);
        // This is the length after compression, and 0 for every kind other than 0, whose content
        // is ignored.
        store_be(out.data() + at + 7 + path.size(), static_cast<std::uint64_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

void write_container_of_stream(const fs::path& path, const Bytes& stream, std::string_view password) {
    // value() throws when encryption failed, so a test never goes on without its container.
    write_file(path, noctavel_core::format::encrypt_bytes(stream, password, kCheapest).value());
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The system lists a folder in no set order; sorting lets a test compare the result with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool has_entry_with_prefix(const fs::path& dir, std::string_view prefix) {
    for (const auto& name : list_names(dir))
        if (name.starts_with(prefix)) return true;
    return false;
}

bool no_temporaries(const fs::path& dir) {
    // Looks only at the direct children of `dir`, as list_names does not descend.
    return !has_entry_with_prefix(dir, kTmpPrefix) && !has_entry_with_prefix(dir, ".noctavel-extract-tmp-");
}

Bytes pseudo_random_bytes(std::size_t n, std::uint64_t seed) {
    // The C++ standard fixes this generator's sequence, so one seed gives the same bytes on every
    // platform.
    std::mt19937_64 gen(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = gen();
        // Shifting takes the low byte first whatever the machine's byte order. The inner bound
        // cuts the last word: for n = 10 the second word fills only bytes 8 and 9.
        for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return out;
}

std::expected<std::size_t, IoError> FailingReader::read(noctavel_core::MutableByteSpan out) {
    // The failure needs data still to come. With 5 bytes and fail_after_ 2, the first large read
    // gives 2 bytes and the next fails; with fail_after_ 5 or more, the reader gives all 5 and
    // then 0, a normal end.
    if (pos_ >= fail_after_ && pos_ < data_.size())
        return std::unexpected(IoError::custom(IoKind::Other, "injected read failure"));
    // The limit is never below pos_, so the unsigned subtraction that follows cannot wrap.
    std::size_t limit = std::min(data_.size(), std::max(fail_after_, pos_));
    std::size_t n = std::min(out.size(), limit - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

std::expected<std::size_t, IoError> FailingWriter::write(noctavel_core::ByteSpan data) {
    if (received_.size() >= fail_after_)
        return std::unexpected(IoError::custom(IoKind::StorageFull, "injected write failure"));
    // A write that crosses the limit is accepted in part, and only the next call fails. With a
    // limit of 10 and 8 bytes received, a write of 5 returns 2.
    std::size_t n = std::min(data.size(), fail_after_ - received_.size());
    received_.insert(received_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // By default this signal kills the process when a write passes the limit. Ignoring it makes
    // the write return an error, so it must be in place before the limit is.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lim = previous_;
    // Only the soft limit changes. The hard one stays, which lets the destructor raise the soft
    // limit again without privilege.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    // The limit goes first, so that there is no moment when it still holds while the signal can
    // kill again.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
}

// `mount` runs while the derived object is not yet built, so it may use the constructor's
// arguments but no member of the derived class.
TestMount::TestMount(const fs::path& where, const std::function<std::string()>& mount) : path_(where) {
    // mkdir refuses an existing folder, so `where` must be new and its parent must exist. When the
    // mount is refused, the new folder is removed again.
    if (::mkdir(where.c_str(), 0755) != 0) {
        refusal_ = "cannot make the mount point " + where.string() + ": " + std::strerror(errno);
    } else if (refusal_ = mount(); !refusal_.empty()) {
        ::rmdir(where.c_str());
    }
}

TestMount::~TestMount() {
    // After a refusal the folder is either already removed or was there before this object, so it
    // is left alone. A mounted one is detached lazily only when the plain unmount fails, for
    // instance because a file on it is still open.
    if (!mounted()) return;
    // A FUSE file system has written everything out once a plain unmount returns.
    if (::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

namespace {

// Why mounting on `where` was refused by the system, for the message of a test that fails.
std::string mount_refused(const std::string& what, const fs::path& where) {
    // Reads errno, so it has to be called straight after the mount that failed.
    return "mounting " + what + " on " + where.string() + " was refused (" + std::strerror(errno) +
           "): this test needs root, as the tests are run";
}

// Runs the program `argv[0]` (found on PATH) with `argv`, and gives "" when it succeeded, or
// what went wrong with the program's output. The output goes to a file of its own rather than a
// pipe, which a daemon started by the program could hold open.
std::string run_tool(const std::vector<std::string>& argv, const std::string& package) {
    // An anonymous file in memory has no name to clean up, and the child inherits it through the
    // fork.
    const int out = ::memfd_create("tool-output", MFD_CLOEXEC);
    if (out < 0) return std::string("memfd_create failed: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return std::string("fork failed: ") + std::strerror(errno);
    }
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup2 copies do not carry the close-on-exec flag, so 0, 1 and 2 survive into the program
        // while the originals close. Input from /dev/null keeps a tool from waiting for an answer.
        // _exit skips the exit handlers and buffered output copied from the test process.
        if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execvp finds the end of the arguments by this null pointer. It returns only on failure,
        // and 127 then tells a missing program from other errors.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(errno == ENOENT ? 127 : 126);
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would keep its 0 and read as
    // success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string said;
    char buf[4096];
    // The file offset is shared with the child and stands at the end of its output, so a plain
    // read would give nothing. pread starts at 0 and moves on by what was already collected.
    for (ssize_t n; (n = ::pread(out, buf, sizeof buf, static_cast<off_t>(said.size()))) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return argv[0] + " was not found: install " + package + " (scripts/setup does)";
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    // The number is the raw wait status, not the exit code: an exit code of 1 shows as 256.
    return "\"" + command + "\" failed (status " + std::to_string(status) + "): " + said;
}

// "" where FUSE file systems can be mounted, otherwise why not.
std::string fuse_refusal() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("/dev/fuse cannot be opened (") + std::strerror(errno) +
               "): this test mounts a FUSE file system";
    return "";
}

}  // namespace

TmpfsMount::TmpfsMount(const fs::path& where, const std::string& options)
    : TestMount(where, [&]() -> std::string {
          if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
              return mount_refused("a tmpfs", where);
          return "";
      }) {}

BindMount::BindMount(const fs::path& folder, const fs::path& where)
    : TestMount(where, [&]() -> std::string {
          // A bind mount ignores the type and data arguments, hence the nulls. File systems
          // mounted below `folder` do not appear at `where`, as the bind is not recursive.
          if (::mount(folder.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
              return mount_refused(folder.string(), where);
          return "";
      }) {}

ExfatMount::ExfatMount(const fs::path& image, const fs::path& where, std::uint64_t size,
                       const std::string& options)
    : TestMount(where, [&]() -> std::string {
          if (std::string no_fuse = fuse_refusal(); !no_fuse.empty()) return no_fuse;
          // O_EXCL makes an existing image an error. The file stays when the mount ends, so
          // `image` belongs in a folder that the test removes.
          const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          if (fd < 0) return "cannot make the image " + image.string() + ": " + std::strerror(errno);
          // Growing the file by ftruncate leaves it sparse, so a large image uses disk space only
          // where something is written.
          const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
          ::close(fd);
          if (!sized) return "cannot size the image " + image.string() + ": " + std::strerror(errno);
          // The image must be formatted before it is mounted, and a failure here already is the
          // reason to report.
          if (std::string made = run_tool({"mkfs.exfat", image.string()}, "exfatprogs"); !made.empty())
              return made;
          return run_tool({"mount", "-t", "exfat-fuse", "-o", "loop," + options, image.string(), where.string()},
                          "exfat-fuse");
      }) {}

OneOwnerMount::OneOwnerMount(const fs::path& folder, const fs::path& where, unsigned owner, unsigned group)
    : TestMount(where, [&]() -> std::string {
          if (std::string no_fuse = fuse_refusal(); !no_fuse.empty()) return no_fuse;
          // FUSE otherwise admits only the user who mounted; allow_other opens the mount to the
          // process of another user too.
          return run_tool({"bindfs", "-o", "allow_other", "--force-user=" + std::to_string(owner),
                           "--force-group=" + std::to_string(group), folder.string(), where.string()},
                          "bindfs");
      }) {}

OpenFilesLimit::OpenFilesLimit(rlim_t files) {
    getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit lim = previous_;
    // The limit applies to new descriptors, while those already open stay usable. It must
    // therefore leave room above the ones in use if the test is to open anything.
    lim.rlim_cur = files;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("setrlimit failed");
}

OpenFilesLimit::~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }

namespace {

// A pipe or file may take fewer bytes than offered, so the loop goes on from where the last write
// stopped. A size of 0 succeeds without a call.
bool write_all_to(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all_from(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size != 0) {
        const ssize_t n = ::read(fd, p, size);
        // The end of input before `size` bytes is a failure too: a length cut after 3 of its 4
        // bytes gives false.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string make_deep_folders(const fs::path& root, int depth, const std::string& name) {
    std::string relative;
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        // mkdirat refuses an existing name, so the chain must not exist yet under `root`.
        if (::mkdirat(fd, name.c_str(), 0700) != 0) throw std::runtime_error("mkdirat failed");
        // The next folder is opened through the current one, which is then closed, so at most two
        // descriptors are open whatever the depth.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        // A depth of 3 with the name "d" gives "d/d/d", and a depth of 0 gives an empty string.
        relative += i == 0 ? name : "/" + name;
    }
    ::close(fd);
    return relative;
}

namespace {

// The folder that holds the item `relative` under `root`, opened one folder at a time, and the
// item's name in it; -1 when a folder on the way cannot be opened.
std::pair<int, std::string> open_parent_by_steps(const fs::path& root, const std::string& relative) {
    // For "a/b/c.txt" this opens the root, then a, then b, and returns b's descriptor with
    // "c.txt". Without a slash it returns the root's. The caller closes the descriptor.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 0;
    for (std::size_t slash; fd >= 0 && (slash = relative.find('/', from)) != std::string::npos;
         from = slash + 1) {
        const int next =
            ::openat(fd, relative.substr(from, slash - from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return {fd, relative.substr(from)};
}

Bytes read_all(int file) {
    Bytes content;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) content.insert(content.end(), buf, buf + n);
    return content;
}

void snapshot_into(int folder, const std::string& prefix,
                   std::map<std::string, std::optional<std::string>>& tree) {
    // closedir also closes the descriptor the listing was made from. The duplicate leaves `folder`
    // open for the lookups below.
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) throw std::runtime_error("cannot list " + prefix);
    // All names are collected and the listing is closed before going deeper, so a level holds one
    // descriptor during the recursion rather than two.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string rel = prefix + name;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("cannot look up " + rel);
        if (S_ISLNK(st.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            if (n < 0) throw std::runtime_error("cannot read the link " + rel);
            // readlinkat adds no terminating zero; the count it returns is the only mark of the
            // target's end.
            target.resize(static_cast<std::size_t>(n));
            tree[rel] = "->" + target;
        } else if (S_ISDIR(st.st_mode)) {
            // No value marks a folder, which keeps it apart from an empty file, whose value is an
            // empty string.
            tree[rel] = std::nullopt;
            const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) throw std::runtime_error("cannot open " + rel);
            // `sub` stays open while its content is walked, so the depth a snapshot can reach is
            // bounded by the open files limit. The prefix grows from "a/" to "a/b/", but only for
            // the map's keys.
            snapshot_into(sub, rel + "/", tree);
            ::close(sub);
        } else {
            // Whatever is neither link nor folder is read as a file, so the tree must hold no
            // named pipe, whose opening would wait for a writer.
            const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (file < 0) throw std::runtime_error("cannot open " + rel);
            const Bytes content = read_all(file);
            ::close(file);
            tree[rel] = std::string(content.begin(), content.end());
        }
    }
}

}  // namespace

void write_file_by_steps(const fs::path& root, const std::string& relative, std::string_view content) {
    const auto [fd, name] = open_parent_by_steps(root, relative);
    // A parent that could not be opened and a file that already exists both end as -1 here. The
    // error is thrown only at the end, once both descriptors are closed.
    const int file = fd < 0 ? -1 : ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    const bool written = file >= 0 && write_all_to(file, content.data(), content.size());
    if (file >= 0) ::close(file);
    if (!written) throw std::runtime_error("cannot write " + relative);
}

Bytes read_file_by_steps(const fs::path& root, const std::string& relative) {
    const auto [fd, name] = open_parent_by_steps(root, relative);
    const int file = fd < 0 ? -1 : ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (file < 0) throw std::runtime_error("cannot open " + relative);
    Bytes content = read_all(file);
    ::close(file);
    return content;
}

std::map<std::string, std::optional<std::string>> snapshot_by_steps(const fs::path& root) {
    std::map<std::string, std::optional<std::string>> tree;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + root.string());
    // The root itself gets no entry, so an empty root gives an empty map.
    snapshot_into(fd, "", tree);
    ::close(fd);
    return tree;
}

namespace {

// One message: its length on four bytes, then its bytes.
bool send_message(int fd, const std::string& message) {
    // The length goes out in the machine's own byte order, which suffices between two processes of
    // one program.
    const auto size = static_cast<std::uint32_t>(message.size());
    return write_all_to(fd, &size, sizeof size) && write_all_to(fd, message.data(), message.size());
}

std::optional<std::string> receive_message(int fd) {
    std::uint32_t size = 0;
    // No value means that the other end was closed, which is how the child learns that the test is
    // done with it.
    if (!read_all_from(fd, &size, sizeof size)) return std::nullopt;
    std::string message(size, '\0');
    if (!read_all_from(fd, message.data(), size)) return std::nullopt;
    return message;
}

}  // namespace

OtherUser::OtherUser(Answer answer) {
    another_ = ::geteuid() == 0;
    // These ids serve when the system has no user of that name. The lookup happens before the
    // fork, so the child only uses its result.
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* nobody = ::getpwnam("nobody")) {
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // `down` carries requests to the child and `up` carries answers back. Close-on-exec keeps
    // programs started later from holding an end open.
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Setting the real, effective and saved ids leaves no way back to root.
        if (another_ && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
            ::_exit(3);
        // `answer` works on the child's copy of memory, so a variable it changes keeps its old
        // value in the test. The child had to close its own copy of the writing end of `down`, or
        // this read would never see the end of input. It leaves by _exit, so it never goes on into
        // the tests.
        while (auto request = receive_message(down[0])) {
            if (!send_message(up[1], answer(*request))) break;
        }
        ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
}

OtherUser::~OtherUser() {
    ::close(to_);
    ::close(from_);
    // The pipes are closed first: that ends the child's loop, and the wait then collects it.
    // Waiting before closing would never return.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string OtherUser::ask(const std::string& request) {
    // Each request is followed by reading its answer, so the two sides alternate and an answer
    // needs no number to match its request.
    if (!send_message(to_, request)) return "(the other process has ended)";
    return receive_message(from_).value_or("(the other process has ended)");
}

}  // namespace noctavel_test
