/*
 * Drives the whole install against a fake release host, from fetching the release list to the
 * request to end the process, and then tests its parts alone. The fixture supplies an environment
 * in which the swap runner and the exit function only record their calls, so an install returns to
 * the test instead of ending it. Tests adjust the host, configuration, limits or runner first,
 * then build the environment and install. Afterwards they check the error text, the requests made,
 * the progress events and the folder. Many failure cases also require that the folder is exactly
 * as it was before.
 */
#include "updater/update_install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "crypto/base64.hpp"
#include "support/recording_app_handle.hpp"
#include "support/system_text.hpp"
#include "support/text_bytes.hpp"
#include "updater/release_host.hpp"
#include "updater/test_files.hpp"
#include "updater/update_download.hpp"

namespace omra::updater {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::read_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string payload_of(std::size_t size, unsigned salt = 7) {
  return test::noise_bytes(size, salt);
}

// Stands in for the swap script. Both methods record the plan before they fail, so a test can tell
// a refused call from one that was never made. The records are mutable because the interface's
// methods are const.
class RecordingSwapRunner : public SwapRunner {
 public:
  std::expected<void, UpdateError> check(const SwapPlan& plan) const override {
    std::lock_guard lock(mutex_);
    checked.push_back(plan);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  std::expected<void, UpdateError> start(const SwapPlan& plan) const override {
    std::lock_guard lock(mutex_);
    started.push_back(plan);
    started_at = Clock::now();
    // What the script will find: the file the install wrote.
    staged_bytes = read_file(plan.folder / plan.staged_name);
    if (start_failure) return std::unexpected(*start_failure);
    return {};
  }

  // When set, check returns this error, which must stop the install before the download.
  std::optional<UpdateError> refusal;
  // When set, start returns this error, which comes after the staged file was written.
  std::optional<UpdateError> start_failure;
  mutable std::vector<SwapPlan> checked;
  mutable std::vector<SwapPlan> started;
  mutable Clock::time_point started_at;
  mutable std::string staged_bytes;

 private:
  mutable std::mutex mutex_;
};

// Holds a launcher folder, a release host and the recorders for one install. The launcher is a
// small text file, since nothing here runs it.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { test::write_file(exe_path(), "running launcher"); }

  fs::path exe_path() const { return folder / "Omra Launcher"; }
  std::string download_url() const { return host.base() + "/download/omra-0.1.25.exe"; }
  std::string download_path() const { return "/launcher/download/omra-0.1.25.exe"; }

  // A release 0.1.25 whose download is `payload`, signed with the test key.
  void publish(const std::string& payload) {
    host.serve_list(ReleaseHost::list_json("0.1.25", download_url(), host.key().sign(payload)));
    host.serve(download_path(), FakeResponse::text(200, payload));
  }

  // Collects the current state of the fixture, so changes to `config` and `limits` belong before
  // this call. The exit function records the code and the time and then returns, unlike one that
  // really ends the process.
  InstallEnv env() {
    return InstallEnv{config,
                      app,
                      [this]() -> std::expected<fs::path, std::string> { return exe_path(); },
                      swap,
                      [this](int code) {
                        exit_code = code;
                        exited_at = Clock::now();
                      },
                      limits};
  }

  // The information as the page would hand it in. It has no url or sig, so an install that
  // succeeds with it must have taken both from the release list.
  formats::UpdateInfo page_info(std::string version = "0.1.25") const {
    formats::UpdateInfo info;
    info.available = true;
    info.current_version = "0.1.24";
    info.latest_version = std::move(version);
    return info;
  }

  std::vector<UpdateProgress> progress() const {
    std::vector<UpdateProgress> out;
    for (const auto& e : app.events_named("update-progress")) {
      auto p = json::from_json<UpdateProgress>(e.payload);
      // A payload that does not parse fails the test and is left out, so the remaining events can
      // still be compared.
      EXPECT_TRUE(p.has_value()) << e.payload;
      if (p) out.push_back(*p);
    }
    return out;
  }

  // The launcher folder as it was before the install.
  void expect_folder_untouched() const {
    // Comparing the full set of names also catches a pending file or a write probe that was left
    // behind.
    EXPECT_EQ(test::entries(folder.path()), std::set<std::string>{"Omra Launcher"});
    EXPECT_EQ(read_file(exe_path()), "running launcher");
    EXPECT_TRUE(swap.started.empty());
    EXPECT_FALSE(exit_code.has_value());
  }

  using ReleaseHost = test::ReleaseHost;
  ReleaseHost host;
  // Initialized from `host`, so it must stay declared after it.
  Config config = host.config();
  test::TempFolder folder{"install"};
  test::RecordingAppHandle app;
  RecordingSwapRunner swap;
  UpdateLimits limits;
  // Empty as long as the install has not asked for the process to end.
  std::optional<int> exit_code;
  Clock::time_point exited_at;
};

TEST_F(UpdateInstallTest, InstallsAVerifiedDownloadAndEndsTheProcessHalfASecondLater) {
  // 600 KiB is more than two progress steps of 256 KiB, so there are events between the first and
  // the last.
  const std::string payload = payload_of(600 * 1024);
  publish(payload);
  auto result = install_update(page_info(), env());
  ASSERT_TRUE(result.has_value()) << result.error().display();

  ASSERT_EQ(swap.started.size(), 1u);
  EXPECT_EQ(swap.started[0].folder, folder.path());
  EXPECT_EQ(swap.started[0].exe_name, "Omra Launcher");
  EXPECT_EQ(swap.started[0].staged_name, "pending-launcher.exe");
  EXPECT_EQ(swap.staged_bytes, payload);
  EXPECT_EQ(read_file(folder / "pending-launcher.exe"), payload);
  // The install itself leaves the running launcher alone; replacing it is the job of the swap.
  EXPECT_EQ(read_file(exe_path()), "running launcher");
  EXPECT_FALSE(fs::exists(folder / ".quill-write-probe"));
  ASSERT_EQ(exit_code, 0);
  // Measured from the start of the swap, so the delay must come after the script was started and
  // not before.
  EXPECT_GE(exited_at - swap.started_at, 500ms);

  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (UpdateProgress{0, payload.size()}));
  EXPECT_EQ(events.back(), (UpdateProgress{payload.size(), payload.size()}));
  // The first and last events are left out. The last one reports whatever remains, which may be
  // less than a full step: after 512 of 600 KiB only 88 KiB are left.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GE(events[i].downloaded - events[i - 1].downloaded, 256u * 1024) << i;
    EXPECT_EQ(events[i].total, payload.size());
  }

  auto requests = host.server().requests();
  // The list comes first and the download second, with no other request, such as a preliminary one
  // for the size.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/launcher/updates.json");
  EXPECT_EQ(requests[1].target, download_path());
  for (const auto& r : requests) EXPECT_FALSE(r.has_header("User-Agent")) << r.target;
}

TEST_F(UpdateInstallTest, TrustsOnlyTheReleaseListItFetchesItself) {
  const std::string payload = payload_of(4096);
  publish(payload);
  // The page's copy names another version and a download of its own.
  formats::UpdateInfo tampered = page_info("9.9.9");
  tampered.url = host.base() + "/download/evil.exe";
  // This signature is valid under the release key, so checking the signature alone would accept
  // the page's file. Only ignoring the page's url and sig keeps it out.
  tampered.sig = host.key().sign("evil");
  host.serve("/launcher/download/evil.exe", FakeResponse::text(200, "evil"));

  auto result = install_update(tampered, env());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(swap.staged_bytes, payload);
  EXPECT_EQ(host.requests_for("/launcher/download/evil.exe"), 0u);
  // The list is fetched once, so the version, url and signature all come from the same answer.
  EXPECT_EQ(host.requests_for("/launcher/updates.json"), 1u);
}

// Each case changes one thing about a release that would otherwise install, or combines two to
// show which check comes first. The flag `downloads` separates refusals based on the list alone
// from those that need the file.
TEST_F(UpdateInstallTest, RefusesEveryAttackAndChangesNothingOnDisk) {
  const std::string payload = payload_of(64 * 1024);
  // It has the same size as `payload`, so a signature over it can be rejected only because of the
  // content.
  const std::string other = payload_of(64 * 1024, 11);
  const std::string good_sig = host.key().sign(payload);
  FakeResponse cut;
  cut.shape = FakeResponse::Shape::cut_body;
  cut.body = payload;
  // Half of the 65536 bytes arrive, which gives the 32768 missing bytes in the expected text.
  cut.cut_after = payload.size() / 2;
  FakeResponse announced_too_large;
  announced_too_large.framing = FakeResponse::Framing::close;
  // One byte more than 300 MiB, which is 314572800 bytes. The body is tiny, so the refusal must
  // come from the announced length and not from counting what arrives.
  announced_too_large.headers = {{"Content-Length", "314572801"}};
  announced_too_large.body = "MZ";

  struct Case {
    std::string name;
    std::string list;
    // Without a value the host does not serve the path and answers 404.
    std::optional<FakeResponse> download;
    std::string text;
    bool downloads;  // whether the install got as far as asking for the download
  };
  auto list = [&](std::string version, std::string url, std::string sig) {
    return ReleaseHost::list_json(version, url, sig);
  };
  const std::string url = download_url();
  // The bad signature still has the right length of 64 bytes, so it passes the format checks and
  // fails only at verification. Those 64 bytes take 88 Base64 characters, which puts an appended
  // line break at offset 88. The 63-byte signature decodes without error and is refused for its
  // length. The format is checked before the download and the signature itself after it.
  const Case cases[] = {
      {"bad signature", list("0.1.25", url, crypto::base64_encode(std::string(64, 'x'))),
       FakeResponse::text(200, payload), "signature mismatch", true},
      {"signature of another file", list("0.1.25", url, host.key().sign(other)),
       FakeResponse::text(200, payload), "signature mismatch", true},
      {"signature over the bytes instead of their digest",
       list("0.1.25", url, host.key().sign_raw(payload)), FakeResponse::text(200, payload),
       "signature mismatch", true},
      {"one byte more than was signed", list("0.1.25", url, good_sig),
       FakeResponse::text(200, payload + "!"), "signature mismatch", true},
      {"one byte less than was signed", list("0.1.25", url, good_sig),
       FakeResponse::text(200, payload.substr(1)), "signature mismatch", true},
      {"body shorter than announced", list("0.1.25", url, good_sig), cut,
       "http: error reading response body for url (" + url +
           "): transfer closed with 32768 bytes remaining to read",
       true},
      {"announced length over the cap", list("0.1.25", url, good_sig), announced_too_large,
       "server: update too large: 314572801 bytes (cap 300 MiB)", true},
      {"missing download", list("0.1.25", url, good_sig), std::nullopt,
       "http: HTTP status client error (404 Not Found) for url (" + url + ")", true},
      {"older version", list("0.1.23", url, good_sig), FakeResponse::text(200, payload),
       "server: update 0.1.23 is not newer than the running version 0.1.24", false},
      {"equal version", list("0.1.24", url, good_sig), FakeResponse::text(200, payload),
       "server: update 0.1.24 is not newer than the running version 0.1.24", false},
      // A release that is not newer meets every earlier check first, with its own text.
      {"equal version without a download", list("0.1.24", "", good_sig), std::nullopt,
       "server: no signed update asset for this platform", false},
      {"older version on another host", list("0.1.23", "https://elsewhere.example/x.exe", good_sig),
       std::nullopt, "server: update URL host not trusted: https://elsewhere.example/x.exe", false},
      {"equal version with a broken signature", list("0.1.24", url, good_sig + "\n"),
       FakeResponse::text(200, payload), "parse: sig b64: Invalid symbol 10, offset 88.", false},
      {"no download for this platform", list("0.1.25", "", good_sig), std::nullopt,
       "server: no signed update asset for this platform", false},
      {"signature with a line break", list("0.1.25", url, good_sig + "\n"),
       FakeResponse::text(200, payload), "parse: sig b64: Invalid symbol 10, offset 88.", false},
      {"signature of 63 bytes", list("0.1.25", url, crypto::base64_encode(std::string(63, 's'))),
       FakeResponse::text(200, payload), "parse: sig not 64 bytes", false},
      {"release list missing", "", std::nullopt, "server: updates.json 404 Not Found", false},
      {"release list unreadable", "{\"version\":", std::nullopt,
       "parse: error decoding response body", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts its request counts at zero. It listens on another port, so
    // the texts prepared with the outer host's url have to be adapted.
    ReleaseHost fresh;
    config = fresh.config();
    const std::string case_url = fresh.base() + "/download/omra-0.1.25.exe";
    auto rebase = [&](std::string s) {
      // Replaces every occurrence. The loop ends because both hosts are alive at once and have
      // different ports, so the new url does not contain the old one.
      for (std::size_t at; (at = s.find(url)) != std::string::npos;)
        s.replace(at, url.size(), case_url);
      return s;
    };
    // An empty list means that none is served, which is the case with the 404 for updates.json.
    if (!c.list.empty()) fresh.serve_list(rebase(c.list));
    if (c.download) fresh.serve(download_path(), *c.download);
    // Events from the previous case would otherwise count as progress of this one.
    app.clear();

    auto result = install_update(page_info(), env());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), rebase(c.text));
    EXPECT_EQ(fresh.requests_for(download_path()), c.downloads ? 1u : 0u);
    // The first progress event belongs to the download, so a refusal before it must not show any
    // progress.
    if (!c.downloads) EXPECT_TRUE(app.events_named("update-progress").empty());
    expect_folder_untouched();
  }
}

TEST_F(UpdateInstallTest, FollowsOnlyDownloadUrlsInsideTheReleaseFolder) {
  const std::string payload = payload_of(1024);
  const std::string port = std::to_string(host.server().port());
  // Each url departs from the release folder in one way: host, scheme, letter case, a folder that
  // merely begins with the same letters, the folder without anything in it, dot segments, or the
  // port. Comparing plain prefixes would let `/launcher-old` and the port with an extra digit
  // through. In the last one, the text before `@` is user information and the real host is
  // example.com.
  const std::string urls[] = {
      "http://127.0.0.2:" + port + "/launcher/download/x.exe",
      "https://127.0.0.1:" + port + "/launcher/download/x.exe",
      "http://127.0.0.1:" + port + "/Launcher/download/x.exe",
      "http://127.0.0.1:" + port + "/launcher-old/x.exe",
      "http://127.0.0.1:" + port + "/launcher",
      "http://127.0.0.1:" + port + "/launcher/../download/x.exe",
      "http://127.0.0.1:" + port + "/launcher/download/./x.exe",
      "http://127.0.0.1:" + port + "0/launcher/download/x.exe",
      "http://127.0.0.1:" + port + "@example.com/launcher/download/x.exe",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    host.serve_list(ReleaseHost::list_json("0.1.25", url, host.key().sign(payload)));
    auto result = install_update(page_info(), env());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "server: update URL host not trusted: " + url);
    expect_folder_untouched();
  }
  // One list request for each url, so none of the downloads was attempted.
  EXPECT_EQ(host.server().request_count(), std::size(urls));  // the release lists only
}

TEST_F(UpdateInstallTest, StopsAStreamThatGrowsOverTheCap) {
  limits.size_cap = 1 * mib;
  FakeResponse endless;
  endless.shape = FakeResponse::Shape::endless;
  endless.body = payload_of(64 * 1024);
  // The signature does not match the stream, but that never shows: the cap ends the download
  // before there is a complete file to verify.
  host.serve_list(ReleaseHost::list_json("0.1.25", download_url(), host.key().sign("x")));
  host.serve(download_path(), endless);
  auto result = install_update(page_info(), env());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "server: update exceeded 1 MiB cap mid-stream");
  auto events = progress();
  ASSERT_FALSE(events.empty());
  // A total of 0 stands for a length that was not announced, so the cap cannot be applied up front
  // and has to be enforced while reading.
  EXPECT_EQ(events.front(), (UpdateProgress{0, 0}));
  // The piece that crosses the cap is refused before it is reported.
  for (const auto& e : events) EXPECT_LE(e.downloaded, 1 * mib);
  expect_folder_untouched();
}

// The cap is inclusive. Together with the test above, this fixes the boundary from both sides.
TEST_F(UpdateInstallTest, AcceptsAPayloadOfExactlyTheCap) {
  limits.size_cap = 1 * mib;
  publish(payload_of(1 * mib));
  auto result = install_update(page_info(), env());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(fs::file_size(folder / "pending-launcher.exe"), 1 * mib);
}

TEST_F(UpdateInstallTest, ReportsADownloadWithoutAnnouncedLength) {
  const std::string payload = payload_of(300 * 1024);
  FakeResponse unannounced = FakeResponse::text(200, payload);
  unannounced.framing = FakeResponse::Framing::chunked;
  publish(payload);
  // Replaces the plain answer set by publish; the list and its signature stay valid because the
  // bytes are the same.
  host.serve(download_path(), unannounced);
  ASSERT_TRUE(install_update(page_info(), env()).has_value());
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (UpdateProgress{0, 0}));
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].total, 0u);
  // Once everything has arrived the size is known, so the last event fills in the total that was 0
  // until then.
  EXPECT_EQ(events.back(), (UpdateProgress{payload.size(), payload.size()}));
}

TEST_F(UpdateInstallTest, ASlowDownloadArrivesAndAStalledOneTimesOut) {
  const std::string payload = payload_of(32 * 1024);
  FakeResponse slow = FakeResponse::text(200, payload);
  slow.shape = FakeResponse::Shape::slow;
  // Eight pieces of 4096 bytes, 50 ms apart, arrive well within the default limit.
  slow.piece_size = 4096;
  slow.piece_interval = 50ms;
  publish(payload);
  host.serve(download_path(), slow);
  ASSERT_TRUE(install_update(page_info(), env()).has_value());
  EXPECT_EQ(swap.staged_bytes, payload);

  // Clears what the successful install left, because the second half ends with the check that the
  // folder is untouched.
  fs::remove(folder / "pending-launcher.exe");
  swap.started.clear();
  exit_code.reset();
  FakeResponse stalled = FakeResponse::text(200, payload);
  // The head arrives and the body never does, so the limit must also cover the wait for the body.
  stalled.shape = FakeResponse::Shape::stall_after_head;
  host.serve(download_path(), stalled);
  limits.download_timeout = 300ms;
  auto result = install_update(page_info(), env());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "http: operation timed out for url (" + download_url() + ")");
  expect_folder_untouched();
}

TEST_F(UpdateInstallTest, ABuildWithoutReleaseKeyRefusesAfterTheRefetchAndDownloadsNothing) {
  publish(payload_of(1024));
  for (const std::string key : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "", "not base64"}) {
    SCOPED_TRACE(key);
    config.release_pubkey_b64 = key;
    auto result = install_update(page_info(), env());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "signing pubkey not configured for this build");
    expect_folder_untouched();
  }
  // One list request for each round of the loop, which shows that the refusal comes after the list
  // was fetched again.
  EXPECT_EQ(host.requests_for("/launcher/updates.json"), 3u);
  EXPECT_EQ(host.requests_for(download_path()), 0u);
}

TEST_F(UpdateInstallTest, SendsTheUserToThePackagesWhenTheFolderIsNotWritable) {
  publish(payload_of(1024));
  // Root may write anywhere: a folder in the probe's place is what makes the probe fail.
  fs::create_directory(folder / ".quill-write-probe");
  auto result = install_update(page_info(), env());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::other);
  // The text is built from the version in the release list and the host's base url, so it can name
  // the packages to install by hand.
  EXPECT_EQ(result.error().display(), manual_install_text("0.1.25", host.base()));
  EXPECT_EQ(host.requests_for(download_path()), 0u);
  // The shared check for an untouched folder does not fit here, because the folder in the probe's
  // place is still there.
  EXPECT_TRUE(swap.started.empty());
}

TEST_F(UpdateInstallTest, ALauncherNameTheSwapCannotCarryIsRefusedBeforeTheDownload) {
  publish(payload_of(1024));
  swap.refusal = UpdateError::other("refused name");
  auto result = install_update(page_info(), env());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "refused name");
  // The plan is complete enough to check before any bytes are fetched, so the user does not wait
  // for a download that could not be installed.
  ASSERT_EQ(swap.checked.size(), 1u);
  EXPECT_EQ(swap.checked[0].exe_name, "Omra Launcher");
  EXPECT_EQ(host.requests_for(download_path()), 0u);
  expect_folder_untouched();
}

TEST_F(UpdateInstallTest, FailuresAfterTheDownloadLeaveNoPendingFile) {
  publish(payload_of(1024));
  // The file is already staged when the start fails. It must be removed, since no script is going
  // to pick it up.
  swap.start_failure = UpdateError::file("Permission denied (os error 13)");
  auto started = install_update(page_info(), env());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(), "io: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(folder / "pending-launcher.exe"));
  EXPECT_FALSE(exit_code.has_value());

  swap.start_failure.reset();
  // The failed start was recorded too, and the check for an empty list below is about the second
  // install only.
  swap.started.clear();
  // Now the write itself fails, because the staged name is taken by a directory. The swap must not
  // start without a staged file.
  fs::create_directory(folder / "pending-launcher.exe");
  auto written = install_update(page_info(), env());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(),
            "io: " + test::system_text(EISDIR, test::windows_access_denied));
  EXPECT_TRUE(swap.started.empty());
  EXPECT_FALSE(exit_code.has_value());
}

TEST_F(UpdateInstallTest, WordsAnExecutablePathItCannotUse) {
  publish(payload_of(1024));
  InstallEnv no_path = env();
  no_path.executable_path = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  auto result = install_update(page_info(), no_path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "io: No such file or directory (os error 2)");

  // A bare name skips the folder checks, downloads, and then has nowhere to write.
  InstallEnv bare = env();
  bare.executable_path = []() -> std::expected<fs::path, std::string> {
    return fs::path("launcher");
  };
  result = install_update(page_info(), bare);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "parse: no parent dir for current_exe");
  // This single download belongs to the bare name. The install without any path stopped before it.
  EXPECT_EQ(host.requests_for(download_path()), 1u);
  expect_folder_untouched();
}

// The paths need not exist: the function splits them into folder and names, and the recording
// runner reads a missing staged file as empty.
TEST(StagedSwapInstallTest, NamesWhatIsMissing) {
  RecordingSwapRunner swap;
  auto with_exe = [](fs::path p) {
    return [p]() -> std::expected<fs::path, std::string> { return p; };
  };
  auto ok = staged_swap_install("/opt/omra/pending-launcher.exe", with_exe("/opt/omra/Omra"), swap);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(swap.started.size(), 1u);
  EXPECT_EQ(swap.started[0].folder, "/opt/omra");
  EXPECT_EQ(swap.started[0].exe_name, "Omra");
  EXPECT_EQ(swap.started[0].staged_name, "pending-launcher.exe");

  // A path with a single component has an empty parent, so there is no folder to run the swap in.
  EXPECT_EQ(staged_swap_install("/x/p", with_exe("launcher"), swap).error().display(),
            "parse: no parent dir");
  // A trailing slash leaves the file name empty while the parent is still `/opt/omra`, so this
  // passes the folder check and fails at the next one.
  EXPECT_EQ(staged_swap_install("/x/p", with_exe("/opt/omra/"), swap).error().display(),
            "parse: no filename");
  EXPECT_EQ(staged_swap_install("/x/", with_exe("/opt/omra/Omra"), swap).error().display(),
            "parse: no staged filename");
}

// An event is due once at least 256 KiB have come in since the last one. With 64 KiB chunks that
// is after the fourth (262144) and the eighth (524288); the remaining 90112 bytes are reported by
// finish. Without an announced length, 100000 is too little, 300000 is reported with total 0, and
// finish gives 300010 for both numbers. An announced total is kept even if less arrived.
TEST(ProgressReporterTest, ReportsTheStartEveryStepAndTheEnd) {
  struct Case {
    std::string name;
    std::uint64_t announced;
    std::vector<std::uint64_t> chunks;
    std::vector<UpdateProgress> expected;
  };
  const Case cases[] = {
      {"600 KiB in 64 KiB chunks",
       614400,
       {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 24576},
       {{0, 614400}, {262144, 614400}, {524288, 614400}, {614400, 614400}}},
      {"no announced length", 0, {100000, 200000, 10}, {{0, 0}, {300000, 0}, {300010, 300010}}},
      {"announced more than arrived", 1000, {10}, {{0, 1000}, {10, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UpdateProgress> seen;
    ProgressReporter reporter(256 * 1024, [&](const UpdateProgress& p) { seen.push_back(p); });
    reporter.start(c.announced);
    std::uint64_t downloaded = 0;
    // The reporter takes the running total, not the size of the chunk.
    for (auto size : c.chunks) reporter.received(downloaded += size);
    reporter.finish(downloaded);
    EXPECT_EQ(seen, c.expected);
  }
  EXPECT_EQ(serialize_update_progress({262144, 614400}), R"({"downloaded":262144,"total":614400})");
}

TEST(DirIsWritableTest, ProbesWithAFileItRemovesAgain) {
  test::TempFolder folder("probe");
  EXPECT_TRUE(dir_is_writable(folder.path()));
  EXPECT_TRUE(test::entries(folder.path()).empty());
  // A missing folder counts as not writable, and the probe does not create it.
  EXPECT_FALSE(dir_is_writable(folder / "missing"));
  // A directory with the probe's name blocks the probe file, which gives the same answer as
  // missing permission, even for root.
  fs::create_directory(folder / ".quill-write-probe");
  EXPECT_FALSE(dir_is_writable(folder.path()));
}

TEST(ManualInstallTextTest, NamesTheVersionAndThePackages) {
  // The base url has no trailing slash; the text adds `/download/` itself. The version appears in
  // the first sentence and in both package names, whose endings differ between the two formats.
  EXPECT_EQ(manual_install_text("0.2.0", "https://files.example/launcher"),
            "Доступна версия 0.2.0. Лаунчер установлен из пакета и не обновляется сам — обнови его "
            "вручную:\n• Fedora / openSUSE (rpm):  sudo dnf install "
            "https://files.example/launcher/download/quillmoor-launcher-0.2.0-1.x86_64.rpm\n"
            "• Debian / Ubuntu (deb):  sudo apt install "
            "https://files.example/launcher/download/quillmoor-launcher-0.2.0_amd64.deb\n"
            "Все пакеты: https://files.example/launcher/download/");
}

}  // namespace
}  // namespace omra::updater
