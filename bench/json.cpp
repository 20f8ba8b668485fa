// Reading and writing speed of the JSON module against nlohmann-json (a peer for comparison only)
// on two documents: a 1 MiB page of cloud sessions and a 10 MiB session telemetry answer.
// Throughput is the document's size over the time of one reading or writing.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/json.hpp"
#include "testkit/json_records.hpp"

namespace {

namespace json = corvale_core::json;

// ---- the cloud session list page

using testkit::ListItem;
using testkit::ListPage;
using testkit::ListPagination;

// Pads to two digits with a leading zero: 3 gives "03" and 12 stays "12".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A page of sessions as the cloud answers it, with members the reader does not declare.
std::string session_page_text(std::size_t target_bytes) {
  std::string text = "{\"sessions\":[";
  // The size is checked before each session and never inside one, so the text always holds whole
  // sessions and passes the target by less than one session plus the closing members.
  for (int i = 0; text.size() < target_bytes; ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    // The day stops at 28, so every month and day pair is a real date, February included. Session
    // 13 gets 2024-02-14.
    const std::string date = "2024-" + two(1 + i % 12) + "-" + two(1 + i % 28);
    // The index is padded to the 12 digits of a UUID's last group, so ids are unique and of
    // constant length: session 42 ends in 000000000042. An int has at most 10 digits, so the
    // subtraction cannot wrap.
    text += "{\"id\":\"6f1c2d3e-4a5b-4c6d-8e9f-" + std::string(12 - n.size(), '0') + n + "\",";
    // The doubled backslash puts a JSON escape into the text, not the character itself, so a
    // reader has to decode one in every session name.
    text +=
        "\"name\":\"Practice " + n + " \\u2013 heat\",\"track_name\":\"Circuito Internazionale di Lonato\",";
    text += "\"track_short_name\":\"Lonato\",\"track_id\":\"0b6e7f0a-1c2d-4e3f-9a8b-7c6d5e4f3a2b\",";
    text += "\"session_date\":\"" + date + "\",\"session_time\":\"14:3" + std::to_string(i % 10) + ":00\",";
    text +=
        "\"start_utc\":\"" + date + "T12:3" + std::to_string(i % 10) + ":00Z\",\"utc_offset_minutes\":120,";
    text += "\"lap_count\":" + std::to_string(8 + i % 20) +
            ",\"best_lap_time_ms\":" + std::to_string(48123 + i * 7) + ",";
    text +=
        "\"racer\":\"M. Rossi\",\"pilot\":null,\"driver_name\":\"Marco Rossi\",\"import_status\":\"ready\",";
    text += "\"file_size\":" + std::to_string(1843200 + i * 1024) + ",";
    text += "\"end_utc\":\"" + date + "T12:59:00Z\",\"archived\":false,";
    text +=
        "\"weather\":{\"air_temp_c\":21.5,\"track_temp_c\":34.25,\"humidity\":0.41,\"conditions\":\"dry\"}}";
  }
  // These numbers are constants and do not follow how many sessions the loop wrote.
  text += "],\"pagination\":{\"total_pages\":3,\"page\":1,\"per_page\":500}}";
  return text;
}

// ---- the session telemetry answer

struct LapSpan {
  std::int32_t lap_number = 0;
  std::string lap_type;
  std::string lap_id;
  // Both indexes are positions in SessionTelemetry::data and both are inclusive: lap 1 spans 0 to
  // 999, lap 2 starts at 1000.
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
};
constexpr auto json_record(json::For<LapSpan>) {
  using R = LapSpan;
  using json::field;
  return json::record<R>("LapSpan", field("lap_number", &R::lap_number), field("lap_type", &R::lap_type),
                         field("lap_id", &R::lap_id), field("start_index", &R::start_index),
                         field("end_index", &R::end_index));
}

// A point's channel values, kept flat: written as one object member per channel.
struct Channel {
  std::string key;
  double value = 0;
};
// Maps a JSON object to a flat vector and back. Entries keep the order of the document, and a
// repeated key gives a second entry instead of replacing the first.
struct ChannelsCodec {
  static constexpr json::Missing missing = json::Missing::error;
  template <class In>
  static bool read(In& in, std::vector<Channel>& out) {
    // The vector is not cleared here, so channels already in it stay in front of those read.
    if (!in.enter_object("a map")) return false;
    bool first = true;
    std::string_view key;
    for (;;) {
      const int next = in.next_key(first, key);
      // A positive result means a key was read, zero that the object has ended, and a negative one
      // that reading failed. Only the zero case goes on to leave the object.
      if (next <= 0) return next == 0 && in.leave_object();
      // The entry is added before its value is read, so after a false return the vector may end
      // with a channel whose value was not read.
      Channel& channel = out.emplace_back();
      // The view is copied into an owned string before the reader moves on to the value, so the
      // channel does not depend on how long the view stays valid.
      channel.key = key;
      if (!in.member_colon() || !json::read_real_field(in, channel.value)) return false;
    }
  }
  template <class Out>
  static void write(Out& out, const std::vector<Channel>& channels) {
    out.begin_object();
    for (const Channel& channel : channels) {
      out.key(channel.key);
      out.real(channel.value);
    }
    out.end_object();
  }
  // An empty list does not count as absent either.
  static bool absent(const std::vector<Channel>&) { return false; }
};

struct TelemetryPoint {
  double elapsed_s = 0;
  std::int32_t lap_number = 0;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::vector<Channel> channels;
};
constexpr auto json_record(json::For<TelemetryPoint>) {
  using R = TelemetryPoint;
  using json::field;
  return json::record<R>("TelemetryPoint", field("elapsed_s", &R::elapsed_s),
                         field("lap_number", &R::lap_number), field("gps_lat", &R::gps_lat),
                         field("gps_lon", &R::gps_lon),
                         field("channels", &R::channels).with_codec<ChannelsCodec>());
}

struct SessionTelemetry {
  std::optional<std::string> session_time;
  std::optional<std::string> driver_short_name;
  std::vector<LapSpan> laps;
  std::vector<TelemetryPoint> data;
};
constexpr auto json_record(json::For<SessionTelemetry>) {
  using R = SessionTelemetry;
  using json::field;
  return json::record<R>("SessionTelemetry", field("session_time", &R::session_time),
                         field("driver_short_name", &R::driver_short_name), field("laps", &R::laps),
                         field("data", &R::data));
}

// Builds the answer from formulas alone, without random numbers, so that every run measures the
// same data. For 10 MiB it makes 10,485,760 / 260 = 40,329 points; the size really reached is
// reported as doc_bytes.
SessionTelemetry telemetry(std::size_t target_bytes) {
  SessionTelemetry t;
  t.session_time = "14:32:00";
  t.driver_short_name = "ROS";
  const char* names[] = {"rpm", "speed_kmh", "water_temp", "exhaust_temp", "lat_acc", "lon_acc"};
  // Roughly 260 bytes per point.
  const std::size_t points = target_bytes / 260;
  for (std::size_t i = 0; i < points; ++i) {
    TelemetryPoint p;
    // Twenty points per second. The product is often not a short decimal (3 * 0.05 is
    // 0.15000000000000002), so many numbers need all their digits to be written exactly.
    const double s = static_cast<double>(i) * 0.05;
    p.elapsed_s = s;
    // A lap is 1,000 points, or 50 s: point 999 is in lap 1 and point 1000 in lap 2. The lap loop
    // below relies on the same 1,000.
    p.lap_number = static_cast<std::int32_t>(i / 1000) + 1;
    p.gps_lat = 45.41472 + 0.001 * std::sin(s / 10.0);
    p.gps_lon = 10.48528 + 0.001 * std::cos(s / 10.0);
    // The order must match the names above. The mix is deliberate in effect: whole numbers, steps
    // of one half, and sines with long fractions take different paths through number reading and
    // writing.
    const double values[] = {std::round(9000 + 3000 * std::sin(s)),
                             60.0 + 40.0 * std::sin(s / 3.0),
                             52.5 + static_cast<double>(i % 7) * 0.5,
                             612.0 + std::fmod(s, 13.0),
                             1.2 * std::sin(s / 2.0),
                             -0.8 * std::cos(s / 2.0)};
    // The 6 is the length of both arrays, so a new channel needs a name, a value and a higher
    // bound here.
    for (int c = 0; c < 6; ++c) p.channels.push_back({names[c], values[c]});
    t.data.push_back(std::move(p));
  }
  // With 40,329 points this gives 41 laps; the last starts at 40,000 and its end is cut from
  // 40,999 to 40,328, the last point.
  for (std::int32_t lap = 1; lap <= static_cast<std::int32_t>(points / 1000) + 1; ++lap) {
    const auto start = static_cast<std::uint64_t>(lap - 1) * 1000;
    t.laps.push_back({lap, "racing", "3d5c9a1e-0f2b-4c7d-8e6a-" + std::to_string(100000000000 + lap), start,
                      std::min<std::uint64_t>(start + 999, points - 1)});
  }
  return t;
}

struct Documents {
  std::string sessions_text;
  std::string telemetry_text;
  ListPage sessions;
  SessionTelemetry telemetry_answer;
  json::JsonValue sessions_value;
  json::JsonValue telemetry_value;
  nlohmann::json sessions_peer;
  nlohmann::json telemetry_peer;

  // The order matters: each text must exist before the values parsed from it. The telemetry text
  // is written by the JSON module itself, so all readers get that module's formatting, while the
  // session text is assembled by hand.
  Documents() {
    sessions_text = session_page_text(1 << 20);
    telemetry_answer = telemetry(10 << 20);
    telemetry_text = *json::to_json(telemetry_answer);
    sessions = *json::parse<ListPage>(sessions_text);
    sessions_value = *json::parse_json_value(sessions_text);
    telemetry_value = *json::parse_json_value(telemetry_text);
    sessions_peer = nlohmann::json::parse(sessions_text);
    telemetry_peer = nlohmann::json::parse(telemetry_text);
  }
};

const Documents& documents() {
  // Built on the first call and shared by all later ones, which only read it.
  static const Documents docs;
  return docs;
}

// Freed memory stays with the allocator, so that every iteration reuses it instead of faulting
// fresh pages in (costly on virtual machines, and the same for both libraries); then the
// documents are built before any benchmark runs, so that no measurement includes them.
const Documents& prepare() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return documents();
}
// Initialised before main. Without it the first call of documents() could fall inside a timed
// write, since the write lambdas call it in the loop.
[[maybe_unused]] const Documents& kPrepared = prepare();

// Call it after the timing loop, when the iteration count is final.
void count_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

template <class Read>
void reads(benchmark::State& state, const std::string& text, Read read) {
  // The result is a temporary destroyed within the iteration, so the time includes freeing the
  // parsed document, for each library alike.
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  count_bytes(state, text.size());
}

template <class Write>
void writes(benchmark::State& state, Write write) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write();
    // The size comes from the output, because the writers may produce texts of different length
    // for the same document. Throughput is therefore over what each one wrote.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  count_bytes(state, bytes);
}

const auto read_value = [](const std::string& text) { return json::parse_json_value(text); };
const auto read_peer = [](const std::string& text) { return nlohmann::json::parse(text); };

// ---- reading

void BM_ReadSessions_Value(benchmark::State& state) { reads(state, documents().sessions_text, read_value); }
void BM_ReadSessions_Records(benchmark::State& state) {
  reads(state, documents().sessions_text,
        [](const std::string& text) { return json::parse<ListPage>(text); });
}
void BM_ReadSessions_Nlohmann(benchmark::State& state) { reads(state, documents().sessions_text, read_peer); }
void BM_ReadTelemetry_Value(benchmark::State& state) { reads(state, documents().telemetry_text, read_value); }
void BM_ReadTelemetry_Records(benchmark::State& state) {
  reads(state, documents().telemetry_text,
        [](const std::string& text) { return json::parse<SessionTelemetry>(text); });
}
void BM_ReadTelemetry_Nlohmann(benchmark::State& state) {
  reads(state, documents().telemetry_text, read_peer);
}

// ---- writing

void BM_WriteSessions_Records(benchmark::State& state) {
  // These records were parsed from the session text, so only members that ListPage declares can be
  // written back.
  writes(state, [] { return *json::to_json(documents().sessions); });
}
void BM_WriteSessions_Value(benchmark::State& state) {
  writes(state, [] { return json::write_value(documents().sessions_value); });
}
void BM_WriteSessions_Nlohmann(benchmark::State& state) {
  // Without an indent argument dump() writes compact text, and the default object type sorts its
  // keys, so the member order differs from the source text.
  writes(state, [] { return documents().sessions_peer.dump(); });
}
void BM_WriteTelemetry_Records(benchmark::State& state) {
  // Writes the generated structs directly, whereas the two telemetry benchmarks below write trees
  // parsed from the text.
  writes(state, [] { return *json::to_json(documents().telemetry_answer); });
}
void BM_WriteTelemetry_Value(benchmark::State& state) {
  writes(state, [] { return json::write_value(documents().telemetry_value); });
}
void BM_WriteTelemetry_Nlohmann(benchmark::State& state) {
  writes(state, [] { return documents().telemetry_peer.dump(); });
}

// The unit changes only how times are shown, not the measuring.
BENCHMARK(BM_ReadSessions_Value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSessions_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSessions_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTelemetry_Value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTelemetry_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTelemetry_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSessions_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSessions_Value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSessions_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTelemetry_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTelemetry_Value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTelemetry_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
