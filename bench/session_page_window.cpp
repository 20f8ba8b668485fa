// The session page's and the lap comparison's first chart in the real window: the program
// (CORVALE_PROGRAM, else the "corvale" built beside this benchmark) started in a private desktop
// session (Xvfb) on a library holding one car's session on a track, its pages opened by the driver
// page checks/chart-check.js. The file (argument "file"):
//   0  testkit::xrk_car_two_lap_session: 3.8 MB, 81 channels of which 70 have samples, a 9.6 s out
//      lap and a 170.6 s lap (its roles set so after the import), so the lap the session page opens
//      on is 95 % of the session;
//   1  testkit::xrk_car_like_session: 3.5 MB, the same channels over 466 s, a lap each minute.
//
// Before the measured starts, one start of the program finds where the charts stand in the window
// (the layout is the same at every start). In the measured starts every click is made from outside
// the program: this benchmark moves the pointer and clicks through the X server (XTest), then reads
// the screen back every 15 ms until the chart's line shows across the chart's box. Each opening is
// timed twice: in the page (the click's event to the page's mark of the frame that drew the chart)
// and from outside (the click sent to the first frame read back with the line, "_outside_").
//
//   BM_SessionPageFirstChart/file   per start of the program (repetitions), milliseconds:
//     first_ms, first_outside_ms   the session opened by a click on its row in the library, the
//                                  first opening after the start (target: under 300 ms);
//     warm_ms, warm_outside_ms     the median of five more such openings (target: under 300 ms);
//                                  warm_max_ms, warm_outside_max_ms the slowest;
//     compare_first_ms             the comparison of the session's first two laps opened by a click
//                                  on "Compare chosen laps" for the first time in the run: to its
//                                  delta chart; compare_channel_first_ms and
//                                  compare_first_outside_ms to its channel chart (target: under
//                                  300 ms);
//     compare_ms, compare_channel_ms, compare_outside_ms  the medians of five such openings (the
//                                  first among them); compare_outside_max_ms the slowest;
//     early_channel_ms, early_outside_ms  the medians of five such openings with the click as soon
//                                  as the session page has drawn its first chart, its other panels
//                                  still loading (target: under 300 ms);
//     points, compare_points       the points the charts drew;
//     read_ms                      the session's telemetry read answered in this process, and
//     parse_ms                     the file's parse, for reference.
//
// Any script error the program's pages report fails the run, and so does a chart's line on the
// screen before its click.
//
//   BM_SessionPageFirstChartBesideVideo/file/starts  the same session in two libraries, one of
//     which also holds camera recordings (GoPro chapter files on disk, one tied to the session and
//     confirmed, one matching its time only: the session page then shows its video panel and
//     puts the track under the chart). `starts` rounds of one start of the program on each
//     library, their order alternating; per library ("plain_", "video_"), the min and median over
//     the starts of first_ms, first_outside_ms, warm_ms and warm_outside_ms as above (targets:
//     under 300 ms). On two cores: run it under `taskset -c` with two of them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "seam/session_reads.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

// Last: the X headers define macros (None, True, Success) that the program's headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

namespace fs = std::filesystem;
namespace db = corvale_core::db;
namespace import = corvale_core::library::import;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";
constexpr int kRounds = 5;
constexpr std::string_view kTrackId = "00000000-0000-4000-8000-0000000000c1";
constexpr auto kScreenEvery = 15ms;
// The window is made this tall from outside, on a screen taller still, so that the chart, below the
// picker of a car's 70 channels, stands on the screen when the session page opens.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 2000;
constexpr const char* kScreenSize = "1600x2100x24";

fs::path program_path() {
  if (const char* given = std::getenv("CORVALE_PROGRAM")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps" / "desktop" / "corvale";
}

testkit::Bytes car_file(std::int64_t which) {
  return which == 0 ? testkit::xrk_car_two_lap_session() : testkit::xrk_car_like_session();
}

// The car's session imported into the library of the data folder; its id, or the error.
std::string import_car_session(const fs::path& data, const testkit::Bytes& bytes, bool two_laps, std::string& error) {
  const fs::path folder = data / kIdentifier;
  fs::create_directories(folder);
  auto connection = corvale_core::library::open_library(folder / "library.sqlite");
  if (!connection) {
    error = connection.error().to_string();
    return {};
  }
  auto imported = import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes),
                                              {"car.xrk", folder / "sessions" / "car.xrk"});
  if (!imported) {
    error = import::to_string(imported.error());
    return {};
  }
  // Laps are compared on a track, so the session is put on one.
  const std::string id = corvale_core::to_string(imported->session_id);
  testkit::seed_track(*connection, kTrackId);
  if (auto placed = connection->execute("UPDATE sessions SET track_id = ?1 WHERE id = ?2", {kTrackId, id}); !placed) {
    error = placed.error().to_string();
    return {};
  }
  // The two-lap file's laps as its logger has them: the short out lap, then the lap a person opens.
  if (two_laps) {
    auto roles = connection->execute(
        "UPDATE laps SET lap_type = CASE lap_number WHEN 1 THEN 'out_lap' ELSE 'racing' END, "
        "is_best_lap = lap_number = 2 WHERE session_id = ?1",
        {id});
    if (!roles) {
      error = roles.error().to_string();
      return {};
    }
  }
  return id;
}

// Seconds from 1904, where a camera file's clock starts, to 1970.
constexpr std::int64_t kMp4EpochS = 2'082'844'800;

// Camera recordings added to the library of the data folder as a card's import leaves them: for
// each a GoPro chapter file written into the library's video folder and its rows. The first is
// recorded over the whole session and tied to it by two sync points, confirmed; the second, the
// run after it, only matches the session's day. Empty, or the error.
std::string add_camera_recordings(const fs::path& data, const std::string& session_id) {
  const fs::path folder = data / kIdentifier;
  auto connection = corvale_core::library::open_library(folder / "library.sqlite");
  if (!connection) return connection.error().to_string();
  auto session = connection->query_row(
      "SELECT COALESCE(s.gps_start_utc, s.session_date || 'T12:00:00Z'), (SELECT COALESCE(SUM(l.lap_time_ms), 0) "
      "FROM laps l WHERE l.session_id = s.id) FROM sessions s WHERE s.id = ?1",
      {session_id}, [](const db::Row& row) { return row.columns<std::string, std::int64_t>(); });
  if (!session) return session.error().to_string();
  const auto& [start_text, length_ms] = *session;
  const auto start_ms = corvale_core::parse_rfc3339_to_unix_ms(start_text);
  if (!start_ms) return "the session's start does not read: " + start_text;
  const double length_s = static_cast<double>(length_ms) / 1000.0;
  struct Camera {
    std::string id;
    std::int64_t recorded_ms;
    double duration_s;
    bool tied;
  };
  const Camera cameras[] = {{"00000000-0000-4000-8000-0000000000e1", *start_ms - 30'000, length_s + 60.0, true},
                            {"00000000-0000-4000-8000-0000000000e2", *start_ms + length_ms + 120'000, 300.0, false}};
  try {
    for (const Camera& camera : cameras) {
      const fs::path file = folder / "recordings" / camera.id / "GX010001.MP4";
      fs::create_directories(file.parent_path());
      const auto duration_ms = static_cast<std::uint64_t>(camera.duration_s * 1000.0);
      testkit::write_bytes(file, testkit::card_file_mp4({.creation = static_cast<std::uint64_t>(camera.recorded_ms / 1000 + kMp4EpochS),
                                                         .duration_ms = duration_ms,
                                                         .payload_bytes = 1'000'000,
                                                         .fill = static_cast<std::uint8_t>(camera.tied ? 1 : 2)}));
      testkit::seed_recording(*connection, camera.id,
                              {{"camera_model", "HERO8 Black"},
                               {"camera_serial", std::string(32, 'a')},
                               {"recorded_at", corvale_core::format_millis_rfc3339(camera.recorded_ms)},
                               {"duration_s", camera.duration_s},
                               {"frame_rate", 59.94},
                               {"size_bytes", static_cast<std::int64_t>(fs::file_size(file))}});
      testkit::insert_row(*connection, "recording_chapters",
                          {{"id", camera.id + "-ch1"},
                           {"recording_id", camera.id},
                           {"chapter_no", 1},
                           {"file_hash", "hash-" + camera.id},
                           {"original_filename", file.filename().string()},
                           {"library_path", file.string()},
                           {"offset_s", 0.0},
                           {"duration_s", camera.duration_s},
                           {"size_bytes", static_cast<std::int64_t>(fs::file_size(file))},
                           {"on_disk", true}});
      if (!camera.tied) continue;
      testkit::insert_row(*connection, "alignments",
                          {{"id", camera.id + "/" + session_id},
                           {"recording_id", camera.id},
                           {"session_id", session_id},
                           {"anchors", R"([{"elapsed_s":0.0,"video_s":30.0},{"elapsed_s":60.0,"video_s":90.0}])"},
                           {"method", "gps"},
                           {"confirmed_at", corvale_core::format_millis_rfc3339(camera.recorded_ms)}});
    }
  } catch (const std::exception& failed) {
    return failed.what();
  }
  return {};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double telemetry_read_ms(const fs::path& data, const std::string& session_id) {
  auto connection = corvale_core::library::open_library(data / kIdentifier / "library.sqlite");
  if (!connection) return 0.0;
  const auto start = Clock::now();
  const auto answer = corvale_desktop::seam::finish_answer(
      corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true}));
  benchmark::DoNotOptimize(answer);
  return ms_since(start);
}

double parse_ms(const testkit::Bytes& bytes) {
  const auto start = Clock::now();
  auto parsed = corvale_core::parse_xrk_file(bytes);
  benchmark::DoNotOptimize(parsed);
  return ms_since(start);
}

// A click the driver page wants from outside, as the shell passes it on: where to click and which
// box of the screen shows the chart's line in which colour, all on the screen.
struct OutsideWish {
  long ticket = 0;
  int x = 0;
  int y = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  unsigned colour = 0;  // 0xRRGGBB
};

// "<ticket> <view x> <view y> <ticket>:<x>:<y>:<left>:<top>:<width>:<height>:<rrggbb>", the
// places in the page's window made places on the screen.
std::optional<OutsideWish> read_wish(const fs::path& file) {
  std::istringstream in(testkit::read_text(file));
  OutsideWish wish;
  int view_x = 0;
  int view_y = 0;
  std::string page;
  if (!(in >> wish.ticket >> view_x >> view_y >> page)) return std::nullopt;
  std::vector<std::string> parts;
  std::istringstream fields(page);
  for (std::string part; std::getline(fields, part, ':');) parts.push_back(part);
  if (parts.size() != 8) return std::nullopt;
  const auto number = [&](std::size_t i) { return std::atoi(parts[i].c_str()); };
  wish.x = view_x + number(1);
  wish.y = view_y + number(2);
  wish.left = view_x + number(3);
  wish.top = view_y + number(4);
  wish.width = number(5);
  wish.height = number(6);
  wish.colour = static_cast<unsigned>(std::strtoul(parts[7].c_str(), nullptr, 16));
  return wish;
}

// The private session's screen, seen and clicked from outside the program.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    // A request the server refuses (a window gone meanwhile) is not the end of the benchmark.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    shared_memory_ = display_ && XShmQueryExtension(display_);
  }
  ~Screen() {
    if (!display_) return;
    unshare();
    XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool open() const { return display_ != nullptr; }

  // The program's window (the one top-level window of the private session) resized; false while
  // it is not there yet.
  bool resize_window(int width, int height) {
    const Window window = program_window();
    if (!window) return false;
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
    return true;
  }

  // The pointer moved to the point and its first button pressed and let go there, as a hand does.
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // Whether the frame on the screen shows a line of the colour across the box: pixels of that
  // colour in at least a third of its columns. The box is read through shared memory where the
  // server offers it and scanned in its own bytes: on two cores the eye's cost would otherwise come
  // out of the program's time.
  bool line_shows(const OutsideWish& wish) {
    XImage* image = grab(wish);
    if (!image) return false;
    const int want[3] = {static_cast<int>(wish.colour >> 16 & 0xff), static_cast<int>(wish.colour >> 8 & 0xff),
                         static_cast<int>(wish.colour & 0xff)};
    const bool plain_pixels = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                              image->blue_mask == 0xff && image->byte_order == LSBFirst;
    const auto pixel_at = [&](int x, int y) -> unsigned long {
      if (!plain_pixels) return XGetPixel(image, x, y);
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line + x * 4, sizeof pixel);
      return pixel;
    };
    const int needed = (wish.width + 2) / 3;
    int columns = 0;
    for (int x = 0; x < wish.width && columns < needed; ++x) {
      for (int y = 0; y < wish.height; ++y) {
        const unsigned long pixel = pixel_at(x, y);
        const int got[3] = {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff),
                            static_cast<int>(pixel & 0xff)};
        if (std::abs(got[0] - want[0]) + std::abs(got[1] - want[1]) + std::abs(got[2] - want[2]) < 24) {
          ++columns;
          break;
        }
      }
    }
    if (image != shared_) XDestroyImage(image);
    return columns >= needed;
  }

 private:
  // The box as it stands on the screen: the shared image, filled again, or a fresh one.
  XImage* grab(const OutsideWish& wish) {
    const Window root = DefaultRootWindow(display_);
    if (shared_memory_ && (!shared_ || shared_->width != wish.width || shared_->height != wish.height)) share(wish);
    if (shared_ && XShmGetImage(display_, root, shared_, wish.left, wish.top, AllPlanes)) return shared_;
    return XGetImage(display_, root, wish.left, wish.top, static_cast<unsigned>(wish.width),
                     static_cast<unsigned>(wish.height), AllPlanes, ZPixmap);
  }
  void share(const OutsideWish& wish) {
    unshare();
    const int screen = DefaultScreen(display_);
    shared_ = XShmCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                              ZPixmap, nullptr, &segment_, static_cast<unsigned>(wish.width), static_cast<unsigned>(wish.height));
    segment_.shmid = shared_ ? shmget(IPC_PRIVATE, static_cast<std::size_t>(shared_->bytes_per_line) * shared_->height, IPC_CREAT | 0600) : -1;
    void* memory = segment_.shmid < 0 ? nullptr : shmat(segment_.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) memory = nullptr;
    segment_.shmaddr = static_cast<char*>(memory);
    segment_.readOnly = False;
    const bool attached = memory && XShmAttach(display_, &segment_);
    if (attached) XSync(display_, False);
    if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    if (attached) {
      shared_->data = segment_.shmaddr;
      return;
    }
    if (memory) shmdt(memory);
    if (shared_) XDestroyImage(shared_);
    shared_ = nullptr;
    shared_memory_ = false;
  }
  void unshare() {
    if (!shared_) return;
    if (shared_->data) {
      XShmDetach(display_, &segment_);
      shmdt(segment_.shmaddr);
    }
    shared_->data = nullptr;
    XDestroyImage(shared_);
    shared_ = nullptr;
  }

  Window program_window() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.c_class == InputOutput && attributes.width >= 1000) {
        found = children[i];
      }
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_;
  bool shared_memory_ = false;
  XImage* shared_ = nullptr;
  XShmSegmentInfo segment_{};
};

// Makes the clicks the driver page asks for from outside, while the program runs, and times each
// from the click sent to the first frame read back that shows the chart's line: milliseconds by
// ticket, or an error (the line there before the click, or never shown).
class OutsideClicker {
 public:
  OutsideClicker(const std::string& display, fs::path wishes) : screen_(display), wishes_(std::move(wishes)) {
    thread_ = std::thread([this] { run(); });
  }
  ~OutsideClicker() { stop(); }
  OutsideClicker(const OutsideClicker&) = delete;
  OutsideClicker& operator=(const OutsideClicker&) = delete;

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::map<long, double> timings() {
    std::scoped_lock lock(mutex_);
    return ms_;
  }
  std::string error() {
    std::scoped_lock lock(mutex_);
    return error_;
  }

 private:
  void run() {
    if (!screen_.open()) return fail("the private session's screen does not open");
    while (!stopping_ && !screen_.resize_window(kWindowWidth, kWindowHeight)) std::this_thread::sleep_for(10ms);
    long last = 0;
    while (!stopping_) {
      const auto wish = read_wish(wishes_);
      if (!wish || wish->ticket <= last) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      last = wish->ticket;
      if (screen_.line_shows(*wish)) return fail("a chart's line was on the screen before the click " + std::to_string(last));
      const auto clicked = Clock::now();
      screen_.click(wish->x, wish->y);
      auto next = clicked;
      while (!stopping_ && Clock::now() - clicked < 30s) {
        next += kScreenEvery;
        std::this_thread::sleep_until(next);
        if (screen_.line_shows(*wish)) {
          std::scoped_lock lock(mutex_);
          ms_[last] = ms_since(clicked);
          break;
        }
      }
    }
  }
  void fail(const std::string& why) {
    std::scoped_lock lock(mutex_);
    error_ = why;
  }

  Screen screen_;
  fs::path wishes_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::map<long, double> ms_;
  std::string error_;
  std::thread thread_;
};

// One start of the program with the driver page's query; its result, or an error.
nlohmann::json run_driver(const fs::path& program, const fs::path& root, const fs::path& data, const std::string& query,
                          std::map<long, double>* outside, std::string& error) {
  testkit::DesktopSession session(kScreenSize);
  const fs::path probe = root / "probe";
  fs::remove_all(probe);
  fs::create_directories(probe);
  auto env = testkit::program_environment(session, root, data, probe);
  env["CORVALE_TEST_PROBE_PAGE"] =
      "/checks/app-check.html?check=chart&tall=" + std::to_string(kWindowHeight) + "&" + query;
  // The calibrating start makes no clicks from outside, but its window is as tall.
  OutsideClicker clicker(session.environment().at("DISPLAY"), probe / "outside-wanted.txt");
  testkit::ChildProcess child({program.string()}, env, root / "program.log");
  const bool shown = testkit::wait_for_file(probe / "ready", 180s);
  child.terminate();
  (void)child.wait_for_exit(30s);
  clicker.stop();
  error = clicker.error();
  if (outside) *outside = clicker.timings();
  if (!shown) error = "the driver page never finished; see program.log";
  const std::string page_errors = testkit::read_text(probe / "page-errors.txt");
  if (!page_errors.empty()) error = "the pages reported errors: " + page_errors;
  if (!error.empty()) return {};
  auto result = nlohmann::json::parse(testkit::read_text(probe / "page.json")).value("result", nlohmann::json{});
  if (result.contains("error")) error = result["error"].get<std::string>();
  return result;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The openings' milliseconds under `key` in the page, or from outside by their tickets.
std::vector<double> in_page(const nlohmann::json& openings, const char* key = "ms") {
  std::vector<double> out;
  for (const auto& opening : openings) {
    if (opening.contains(key) && opening[key].is_number()) out.push_back(opening[key].get<double>());
  }
  return out;
}
std::vector<double> from_outside(const nlohmann::json& openings, const std::map<long, double>& outside) {
  std::vector<double> out;
  for (const auto& opening : openings) {
    const auto found = outside.find(opening.value("ticket", 0L));
    out.push_back(found == outside.end() ? -1 : found->second);
  }
  return out;
}

void BM_SessionPageFirstChart(benchmark::State& state) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  testkit::TempDir root{"corvale-bench-session-page"};
  const fs::path data = root / "data";
  const testkit::Bytes bytes = car_file(state.range(0));
  std::string error;
  const std::string session_id = import_car_session(data, bytes, state.range(0) == 0, error);
  if (session_id.empty()) return state.SkipWithError(error.c_str());
  const std::string query = "session=" + session_id + "&rounds=" + std::to_string(kRounds);
  const auto found = run_driver(program, root.path(), data, query + "&calibrate=1", nullptr, error);
  if (!error.empty()) return state.SkipWithError(("finding the charts: " + error).c_str());
  const std::string watch = "&watch=" + escaped(found["watch"].dump());

  for (auto _ : state) {
    std::map<long, double> outside;
    const auto result = run_driver(program, root.path(), data, query + watch, &outside, error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const auto& first = result["first"];
    const auto& rounds = result["rounds"];
    const auto& compare = result["compare"];
    const auto& early = result["early"];
    const auto outside_of = [&](const nlohmann::json& opening) {
      return from_outside(nlohmann::json::array({opening}), outside).front();
    };
    const std::vector<double> warm_outside = from_outside(rounds, outside);
    const std::vector<double> compare_outside = from_outside(compare, outside);
    if (std::ranges::count(warm_outside, -1.0) + std::ranges::count(compare_outside, -1.0) > 0 || outside_of(first) < 0) {
      return state.SkipWithError("a chart's line never showed on the screen");
    }
    state.counters["first_ms"] = first["ms"].get<double>();
    state.counters["first_outside_ms"] = outside_of(first);
    state.counters["warm_ms"] = median(in_page(rounds));
    state.counters["warm_max_ms"] = std::ranges::max(in_page(rounds));
    state.counters["warm_outside_ms"] = median(warm_outside);
    state.counters["warm_outside_max_ms"] = std::ranges::max(warm_outside);
    state.counters["points"] = first["points"].get<double>();
    state.counters["compare_first_ms"] = compare[0]["ms"].get<double>();
    state.counters["compare_channel_first_ms"] = compare[0]["channel_ms"].is_number() ? compare[0]["channel_ms"].get<double>() : -1;
    state.counters["compare_first_outside_ms"] = compare_outside.front();
    state.counters["compare_ms"] = median(in_page(compare));
    state.counters["compare_channel_ms"] = median(in_page(compare, "channel_ms"));
    state.counters["compare_outside_ms"] = median(compare_outside);
    state.counters["compare_outside_max_ms"] = std::ranges::max(compare_outside);
    state.counters["compare_points"] = compare[0]["points"].get<double>();
    state.counters["early_channel_ms"] = median(in_page(early, "channel_ms"));
    state.counters["early_outside_ms"] = median(from_outside(early, outside));
  }
  state.counters["read_ms"] = telemetry_read_ms(data, session_id);
  state.counters["parse_ms"] = parse_ms(bytes);
}
BENCHMARK(BM_SessionPageFirstChart)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

double smallest(const std::vector<double>& values) { return values.empty() ? -1 : std::ranges::min(values); }

// One library of BM_SessionPageFirstChartBesideVideo: its data folder, where its charts stand, and
// the figures of its starts.
struct Library {
  std::string name;
  fs::path data;
  std::string watch;
  std::map<std::string, std::vector<double>> figures;

  // One start of the program on this library, its figures kept; the error, if any.
  std::string start(const fs::path& program, const fs::path& root, const std::string& query) {
    std::map<long, double> outside;
    std::string error;
    const auto result = run_driver(program, root, data, query + watch, &outside, error);
    if (!error.empty()) return name + ": " + error;
    const std::vector<double> first_outside = from_outside(nlohmann::json::array({result["first"]}), outside);
    const std::vector<double> warm_outside = from_outside(result["rounds"], outside);
    if (first_outside.front() < 0 || std::ranges::count(warm_outside, -1.0) > 0) return name + ": a chart's line never showed on the screen";
    figures["first_ms"].push_back(result["first"]["ms"].get<double>());
    figures["first_outside_ms"].push_back(first_outside.front());
    figures["warm_ms"].push_back(median(in_page(result["rounds"])));
    figures["warm_outside_ms"].push_back(median(warm_outside));
    return {};
  }
};

void BM_SessionPageFirstChartBesideVideo(benchmark::State& state) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  testkit::TempDir root{"corvale-bench-session-page-video"};
  const testkit::Bytes bytes = car_file(state.range(0));
  std::string error;
  Library plain{"plain", root / "plain"};
  Library video{"video", root / "video"};
  const std::string session_id = import_car_session(plain.data, bytes, state.range(0) == 0, error);
  if (session_id.empty()) return state.SkipWithError(error.c_str());
  fs::copy(plain.data, video.data, fs::copy_options::recursive);
  if (error = add_camera_recordings(video.data, session_id); !error.empty()) return state.SkipWithError(error.c_str());
  const std::string query = "session=" + session_id + "&rounds=" + std::to_string(kRounds);
  for (Library* library : {&plain, &video}) {
    const auto found = run_driver(program, root.path(), library->data, query + "&calibrate=1", nullptr, error);
    if (!error.empty()) return state.SkipWithError((library->name + ": finding the charts: " + error).c_str());
    library->watch = "&watch=" + escaped(found["watch"].dump());
  }

  for (auto _ : state) {
    for (std::int64_t round = 0; round < state.range(1); ++round) {
      Library* order[] = {&plain, &video};
      if (round % 2 == 1) std::swap(order[0], order[1]);
      for (Library* library : order) {
        if (error = library->start(program, root.path(), query); !error.empty()) return state.SkipWithError(error.c_str());
      }
    }
  }
  for (const Library* library : {&plain, &video}) {
    for (const auto& [figure, values] : library->figures) {
      const std::string name = library->name + "_" + figure;
      state.counters[name + "_min"] = smallest(values);
      state.counters[name + "_median"] = median(values);
    }
  }
}
BENCHMARK(BM_SessionPageFirstChartBesideVideo)
    ->ArgNames({"file", "starts"})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
