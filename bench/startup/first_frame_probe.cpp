// Starts one program on the X display and watches what its top-level window shows: every
// frame the server reports as drawn (X damage, with a periodic grab as a backstop) is
// captured, and the last frame of the watch is the reference. The time of the first frame
// that matches the reference (97 % of the sampled pixels, so that a small animation or a
// blinking caret does not count) is when the final content was first drawn. Then the
// proportional set size of the program and of every process under it is summed, and the
// frames drawn before the settled one that were not of one colour are counted. One JSON
// object on standard output; the program is ended afterwards.
//
//   first_frame_probe [--watch-ms N] [--dump DIR] -- program [args...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../proc_status.hpp"

namespace {

using omra::bench::process_name;
using omra::bench::process_tree;
using omra::bench::pss_kb;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

// A frame sampled on every fourth pixel in both directions, as packed RGB.
struct Frame {
  double at_ms = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

std::optional<Frame> grab(Display* dpy, Window win, int step = 4) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(dpy, win, &attrs) == 0 || attrs.map_state != IsViewable)
    return std::nullopt;
  XImage* image = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Frame f;
  f.width = attrs.width / step;
  f.height = attrs.height / step;
  f.pixels.reserve(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      f.pixels.push_back(
          static_cast<std::uint32_t>(XGetPixel(image, step * x, step * y) & 0xffffff));
  XDestroyImage(image);
  return f;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xff);
    const int cb = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// A frame of one colour, or nearly: the window before anything is drawn in it.
bool blank(const Frame& f) {
  std::map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t p : f.pixels) ++counts[p];
  for (const auto& [_, n] : counts)
    if (static_cast<double>(n) >= 0.9 * static_cast<double>(f.pixels.size())) return true;
  return false;
}

// Share of the sampled pixels that match the reference.
double likeness(const Frame& f, const Frame& ref) {
  if (f.width != ref.width || f.height != ref.height || f.pixels.empty()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < f.pixels.size(); ++i)
    if (near(f.pixels[i], ref.pixels[i], 12)) ++same;
  return static_cast<double>(same) / static_cast<double>(f.pixels.size());
}

void dump_ppm(const Frame& f, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << ' ' << f.height << "\n255\n";
  for (std::uint32_t p : f.pixels) {
    const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                         static_cast<char>(p & 0xff)};
    out.write(rgb, 3);
  }
}

std::optional<long> window_pid(Display* dpy, Window win) {
  static const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &rest, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<long> pid;
  if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// The viewable top-level window of the process or of a process under it (a script that
// starts the program), if it has one yet. The processes under it are read only once some
// window is there.
std::optional<Window> find_window(Display* dpy, pid_t pid) {
  Window root_ret = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &count) == 0)
    return std::nullopt;
  std::vector<std::pair<long, Window>> shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, children[i], &attrs) == 0 || attrs.map_state != IsViewable)
      continue;
    if (auto owner = window_pid(dpy, children[i])) shown.emplace_back(*owner, children[i]);
  }
  if (children != nullptr) XFree(children);
  if (shown.empty()) return std::nullopt;
  const auto tree = process_tree(pid);
  const std::set<long> owners(tree.begin(), tree.end());
  for (const auto& [owner, window] : shown)
    if (owners.contains(owner)) return window;
  return std::nullopt;
}

// User and system time the process has used so far.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Fields 14 and 15 of the line, counted from the state, which is field 3.
  for (int n = 3; n < 14 && rest >> field; ++n) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  rest >> user >> system;
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A window may go or change size between finding it and reading it; such a request fails
// and the next grab tries again.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  int watch_ms = 6000;
  std::string dump_dir;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--watch-ms" && i + 1 < argc) {
      watch_ms = std::atoi(argv[++i]);
    } else if (arg == "--dump" && i + 1 < argc) {
      dump_dir = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr,
                 "usage: first_frame_probe [--watch-ms N] [--dump DIR] -- "
                 "program [args...]\n");
    return 2;
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  int damage_event = 0;
  int damage_error = 0;
  const bool have_damage = XDamageQueryExtension(dpy, &damage_event, &damage_error) != 0;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    setpgid(0, 0);
    // Standard output carries the report alone.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[i], argv + i);
    std::perror("exec");
    _exit(127);
  }
  setpgid(child, child);

  std::optional<Window> win;
  double mapped_ms = -1;
  Damage damage = 0;
  std::vector<Frame> frames;
  auto keep = [&](std::optional<Frame> f, Clock::time_point t) {
    if (!f) return;
    f->at_ms = ms_since(start, t);
    if (!frames.empty() && frames.back().pixels == f->pixels && frames.back().width == f->width)
      return;
    frames.push_back(std::move(*f));
  };

  auto last_grab = Clock::now();
  bool drawn = false;
  bool exited = false;
  int status = 0;
  while (ms_since(start, Clock::now()) < watch_ms) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    if (XPending(dpy) == 0) poll(&pfd, 1, drawn ? 2 : 10);
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (have_damage && ev.type == damage_event + XDamageNotify) drawn = true;
    }
    if (!win) {
      win = find_window(dpy, child);
      if (win) {
        mapped_ms = ms_since(start, Clock::now());
        if (have_damage) damage = XDamageCreate(dpy, *win, XDamageReportNonEmpty);
        drawn = true;
      }
    }
    if (!win) continue;
    const auto now = Clock::now();
    // Damage reports drawing on the window itself; the periodic grab catches anything drawn
    // in a way the report misses. Grabs are spaced so that the probe does not keep the
    // server from the program's own drawing.
    const double since = ms_since(last_grab, now);
    if ((drawn && since >= 4) || since >= 50) {
      if (damage != 0) XDamageSubtract(dpy, damage, None, None);
      keep(grab(dpy, *win), now);
      last_grab = now;
      drawn = false;
    }
  }

  std::printf("{\"mapped_ms\":%.1f", mapped_ms);
  if (exited) {
    std::printf(",\"error\":\"the program ended early with status %d\"}\n", status);
    return 1;
  }
  std::optional<double> first_ms;
  // Nothing drawn by the end of the watch is no result.
  if (!frames.empty() && !blank(frames.back())) {
    const Frame& ref = frames.back();
    for (const Frame& f : frames) {
      if (likeness(f, ref) >= 0.97) {
        first_ms = f.at_ms;
        break;
      }
    }
  }
  if (!dump_dir.empty()) {
    if (auto full = grab(dpy, *win, 1)) dump_ppm(*full, dump_dir + "/final.ppm");
    for (std::size_t n = 0; n < frames.size(); ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "/frame-%03zu-%06.0fms.ppm", n, frames[n].at_ms);
      dump_ppm(frames[n], dump_dir + name);
    }
  }
  if (first_ms) {
    // What the window showed between its white (or otherwise one-coloured) frames and the
    // settled one: each such frame is a paint the user saw that was not the final content.
    std::size_t intermediate = 0;
    for (const Frame& f : frames) {
      if (f.at_ms < *first_ms && !blank(f)) ++intermediate;
    }
    std::printf(",\"settled_frame_ms\":%.1f,\"intermediate_frames\":%zu", *first_ms, intermediate);
  } else {
    std::printf(",\"settled_frame_ms\":null");
  }
  std::printf(",\"frames\":%zu,\"last_change_ms\":%.1f", frames.size(),
              frames.empty() ? -1.0 : frames.back().at_ms);

  long total = 0;
  double total_cpu = 0;
  const auto tree = process_tree(child);
  std::printf(",\"pss_kb\":{");
  for (std::size_t n = 0; n < tree.size(); ++n) {
    const long kb = pss_kb(tree[n]);
    total += kb;
    std::printf("%s\"%s/%d\":%ld", n == 0 ? "" : ",", process_name(tree[n]).c_str(), tree[n], kb);
  }
  std::printf("},\"cpu_ms\":{");
  for (std::size_t n = 0; n < tree.size(); ++n) {
    const double ms = cpu_ms(tree[n]);
    total_cpu += ms;
    std::printf("%s\"%s/%d\":%.0f", n == 0 ? "" : ",", process_name(tree[n]).c_str(), tree[n], ms);
  }
  std::printf("},\"pss_total_kb\":%ld,\"cpu_total_ms\":%.0f}\n", total, total_cpu);
  std::fflush(stdout);

  kill(-child, SIGTERM);
  for (int n = 0; n < 100 && waitpid(child, &status, WNOHANG) == 0; ++n) usleep(20000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
  }
  XCloseDisplay(dpy);
  return first_ms ? 0 : 1;
}
