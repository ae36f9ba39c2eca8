/*
 * Builds the inputs of archive tests on disk: a scratch folder, plain files handled as raw bytes,
 * and archives made in one of two ways. write_archive feeds libarchive one described entry at a
 * time, so it needs no real files behind the names, while seven_zip_folder hands an existing
 * folder to the external 7zz. A failed libarchive call or a nonzero exit of 7zz is thrown as
 * std::runtime_error. On Windows the 7zz way goes through a shell script and a status file, with
 * paths translated in both directions.
 */
#include "support/archive_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "support/remove_tree.hpp"
#include "text/utf8_path.hpp"

namespace omra::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view label) {
  // A name nobody else holds: create_directory answers false for a folder that exists.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = temp / text::path_from_utf8(std::string(label) + "-" +
                                                     std::to_string(random() % 1000000007));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Set only once the folder exists. If the constructor throws, the destructor does not run,
      // so remove_tree never gets a folder this object did not create.
      path_ = std::move(candidate);
      return;
    }
    // An error means the folder could not be made at all, so another name would not help. False
    // without an error is a taken name and goes round again with a new number.
    if (ec) throw std::runtime_error("cannot create a scratch folder: " + ec.message());
  }
  throw std::runtime_error("cannot create a scratch folder: every name taken");
}

ScratchFolder::~ScratchFolder() { remove_tree(path_); }

void write_file(const fs::path& path, std::string_view bytes) {
  // Binary mode keeps Windows from turning each \n into \r\n, which would change archive bytes and
  // put stray \r characters into the script that run_linux_7zz writes here.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + text::path_to_utf8(path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + text::path_to_utf8(path));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + text::path_to_utf8(path));
  std::ostringstream s;
  // For an empty file this insertion sets failbit on s, which does not throw by default, and str()
  // still gives an empty string.
  s << in.rdbuf();
  return s.str();
}

unsigned mode_bits(const fs::path& path) {
  std::error_code ec;
  // status follows symbolic links, so for a link these are the bits of its target.
  return static_cast<unsigned>(fs::status(path, ec).permissions() & fs::perms::mask);
}

// These factories fill the aggregate by position: kind, name, content, target, mode. A field added
// in the middle of ArchiveEntry shifts every list here.
ArchiveEntry ArchiveEntry::file(std::string name, std::string content, unsigned mode) {
  return {Kind::file, std::move(name), std::move(content), {}, mode};
}
ArchiveEntry ArchiveEntry::folder(std::string name) {
  return {Kind::folder, std::move(name), {}, {}, 0755};
}
ArchiveEntry ArchiveEntry::symlink(std::string name, std::string target) {
  return {Kind::symlink, std::move(name), {}, std::move(target), 0777};
}
ArchiveEntry ArchiveEntry::hardlink(std::string name, std::string target) {
  return {Kind::hardlink, std::move(name), {}, std::move(target), 0644};
}
ArchiveEntry ArchiveEntry::char_device(std::string name) {
  return {Kind::char_device, std::move(name), {}, {}, 0666};
}
ArchiveEntry ArchiveEntry::fifo(std::string name) {
  return {Kind::fifo, std::move(name), {}, {}, 0644};
}

namespace {

// Frees the writer also when check throws half-way; archive_write_free closes an archive that is
// still open.
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's codes fall as they get worse: ARCHIVE_WARN (-20) passes, ARCHIVE_FAILED (-25) and
// ARCHIVE_FATAL (-30) throw. The error text belongs to the archive and may be null, so it is
// copied into the exception before unwinding frees the writer.
void check(struct archive* a, int r, std::string_view what) {
  if (r < ARCHIVE_WARN) {
    const char* text = archive_error_string(a);
    throw std::runtime_error(std::string(what) + ": " + (text ? text : "libarchive error"));
  }
}

}  // namespace

void write_archive(const fs::path& path, ArchiveKind kind,
                   const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_new());
  struct archive* a = writer.get();
  // Format, options and filters must all be set before the open below, because libarchive refuses
  // to change them afterwards.
  switch (kind) {
    case ArchiveKind::seven_zip:
      check(a, archive_write_set_format_7zip(a), "7z format");
      break;
    case ArchiveKind::seven_zip_ppmd:
      check(a, archive_write_set_format_7zip(a), "7z format");
      // Must follow the format call, since the option is handed to the format already chosen.
      check(a, archive_write_set_format_option(a, "7zip", "compression", "ppmd"), "7z PPMd");
      break;
    case ArchiveKind::tar:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      break;
    case ArchiveKind::tar_xz:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      check(a, archive_write_add_filter_xz(a), "xz filter");
      break;
    case ArchiveKind::tar_gz:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      check(a, archive_write_add_filter_gzip(a), "gzip filter");
      break;
  }
#ifdef _WIN32
  check(a, archive_write_open_filename_w(a, path.c_str()), "open");
#else
  check(a, archive_write_open_filename(a, path.c_str()), "open");
#endif
  for (const auto& e : entries) {
    // A new entry each time, so that no link target or size is carried over from the one before.
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size has to be known before the header goes out, because a tar header stores it
        // ahead of the data.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), e.target.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // A hard link is a regular file's header plus the name it links to; it gets no size and no
        // data here.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), e.target.c_str());
        break;
      case ArchiveEntry::Kind::char_device:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    check(a, archive_write_header(a, entry.get()), "header of " + e.name);
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty()) {
      la_ssize_t n = archive_write_data(a, e.content.data(), e.content.size());
      // A short count is not an error code, so check is given ARCHIVE_FATAL in both cases: 60
      // bytes taken out of 100 throws just as a negative result does.
      if (n < 0 || static_cast<std::size_t>(n) != e.content.size())
        check(a, ARCHIVE_FATAL, "data of " + e.name);
    }
  }
  // Closing writes what can only come last, such as the 7z header or tar's end blocks. The deleter
  // would close too, but would drop a failure that this call reports.
  check(a, archive_write_close(a), "close");
}

#ifdef _WIN32
namespace {

// The Windows test programs run under Wine, and there the packer is the Linux 7zz the build
// found (OMRA_TEST_UNIX_7ZZ). Wine starts a Linux program like its own but gives no handle to
// wait on, so a small shell script runs 7zz and leaves its exit status in a file; Wine's path
// mapping gives the script the names Linux understands.
using WineNameMapping = char*(__cdecl*)(const wchar_t*);
using WineDosMapping = wchar_t*(__cdecl*)(const char*);

template <typename F>
F wine_export(const char* name) {
  FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name);
  if (!found) throw std::runtime_error("making 7z archives needs the Linux 7zz under Wine");
  return reinterpret_cast<F>(reinterpret_cast<void*>(found));
}

std::string unix_name(const fs::path& path) {
  // Wine allocates the returned name on the process heap, so it is copied first and then released
  // with HeapFree, not with free or delete. windows_name follows the same rule.
  char* name = wine_export<WineNameMapping>("wine_get_unix_file_name")(path.c_str());
  if (!name) throw std::runtime_error("no Linux name for " + text::path_to_utf8(path));
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

std::string windows_name(const char* unix_path) {
  wchar_t* name = wine_export<WineDosMapping>("wine_get_dos_file_name")(unix_path);
  if (!name) throw std::runtime_error(std::string("no Windows name for ") + unix_path);
  fs::path result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text::path_to_utf8(result);
}

// Inside single quotes sh takes everything literally except the quote itself, which has to be
// written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// For out.7z this writes out.7z.pack.sh, starts it with /bin/sh and polls for out.7z.status. Both
// helper files lie beside the archive, outside what 7zz packs only if the archive is outside
// folder.
int run_linux_7zz(const fs::path& folder, const std::vector<std::string>& args,
                  const fs::path& archive) {
  fs::path script = archive, status = archive;
  script += ".pack.sh";
  status += ".status";
  std::string command =
      "cd " + shell_quoted(unix_name(folder)) + " && " + shell_quoted(OMRA_TEST_UNIX_7ZZ);
  for (const auto& arg : args) command += " " + shell_quoted(arg);
  const std::string status_name = unix_name(status);
  // $? is the status of the whole "cd && 7zz" line, so a failed cd is reported too. The number
  // goes to a .tmp file and is then renamed, so the polling loop cannot see the status file before
  // its content is complete.
  command += "\necho $? > " + shell_quoted(status_name + ".tmp") + " && mv " +
             shell_quoted(status_name + ".tmp") + " " + shell_quoted(status_name) + "\n";
  write_file(script, command);
  platform::ProcessSpec spec;
  spec.program = windows_name("/bin/sh");
  spec.args = {unix_name(script)};
  // Started, but not to be waited on: see above.
  (void)platform::run_and_wait(spec);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(status)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("7zz did not finish within 2 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // stoi stops at the newline that echo adds, so "0\n" reads as 0.
  const int code = std::stoi(read_file(status));
  fs::remove(script);
  fs::remove(status);
  return code;
}

}  // namespace
#endif

void seven_zip_folder(const fs::path& folder, const fs::path& archive,
                      const std::vector<std::string>& switches) {
  std::error_code ec;
  // The command "a" adds to an archive that already exists, so entries of an earlier run would
  // otherwise stay in it.
  fs::remove(archive, ec);
  // 7zz stores names relative to the working folder; "." keeps them relative.
  std::vector<std::string> args = {"a", "-t7z"};
  args.insert(args.end(), switches.begin(), switches.end());
  for (const char* s : {"-bd", "-bso0"}) args.emplace_back(s);
#ifdef _WIN32
  args.push_back(unix_name(fs::absolute(archive)));
  args.emplace_back(".");
  const int code = run_linux_7zz(folder, args, fs::absolute(archive));
#else
  // Absolute, because 7zz works inside folder and would resolve a relative archive name there.
  args.push_back(fs::absolute(archive).string());
  args.emplace_back(".");
  auto status = platform::run_and_wait({"7zz", args, folder});
  // No status means 7zz could not be run; a run that ended badly gives a code, which is checked
  // below.
  if (!status)
    throw std::runtime_error("cannot run 7zz (Debian package 7zip, see scripts/setup.sh): " +
                             status.error());
  const int code = *status;
#endif
  if (code != 0) throw std::runtime_error("7zz failed for " + text::path_to_utf8(folder));
}

}  // namespace omra::test
