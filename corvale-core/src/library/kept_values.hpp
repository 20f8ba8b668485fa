#pragma once

// The values the library's reads work out from many sessions (the driver-name map, the session
// list's menu choices, the dashboard's roster) and keep with the connection until a column they read
// changes. Each value has a change counter in the library file, moved by triggers on the columns it
// reads, so that a write of this program's connection and a commit of any other connection move it
// alike, and a write that touches none of its columns (a label, a sync state) keeps it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/parallel.hpp"
#include "library/connection.hpp"

namespace corvale_core::library {

using db::LibraryError;

// `chart_samples`: the samples a session's chart draws, chosen from its laps' stored series.
// `track_figures`: each track's sessions, best lap and last day, as the track list gives them.
// `long_sessions`: the sessions whose laps add up to more than a day (long_sessions.hpp).
enum class KeptValue { driver_names, filter_choices, roster, chart_samples, track_figures, long_sessions };

// The columns of one table that a kept value reads. A row of `table` inserted or deleted moves the
// value's counter, and so does an update that changes one of `columns`; with `rows` (a condition
// over the row, "@" standing for it), only the rows that meet it before or after the write count.
// With `added_by_rowid`, a row added is told by the table's largest rowid instead, which every
// insert raises: a trigger would give each insert into the table a statement journal, which an
// import into a table of many indexes pays for every page it changes. For a value that keeps notes,
// `noted` is what a change of a row notes (an expression over the row, "@" standing for it); a
// table without it notes nothing. For a value whose notes also keep drivers' names,
// `noted_driver` is the name a change of a row notes.
struct WatchedColumns {
  std::string_view table;
  std::span<const std::string_view> columns;
  std::string_view rows = {};
  bool added_by_rowid = false;
  std::string_view noted = {};
  std::string_view noted_driver = {};
};

// The name of the value, as its counter is stored.
std::string_view to_text(KeptValue value);

// Every column the value reads, by table.
std::span<const WatchedColumns> watched_columns(KeptValue value);

// Makes the counters' table, the notes tables and the triggers that move them where they are
// missing or differ from this program's, and makes the tables again, their counts and notes
// starting afresh, where a count is missing or out of range (at every open, after the migrations).
std::expected<void, LibraryError> create_kept_value_counters(db::Connection& connection);

// Where the value's counter stands, with the largest rowid of the table whose added rows it tells
// by rowid (the sum of them, for a value that tells several tables' so: an insert into any raises
// it, and a removal, which may lower one, moves the counter); none when the library has no counter
// for it.
std::optional<db::KeptMark> kept_value_mark(db::Connection& connection, KeptValue value);

// The roster's and the driver-name map's triggers also note the pilot texts that each change of a
// session moves, so that a value kept at an earlier count can be brought up to date for those
// pilots alone: in the value's notes table (kept_roster_moves, kept_driver_name_moves), at 2 × the
// counter after the change the text before it (with the rowid of a session removed), at 2 × the
// counter + 1 the text after it (of a row inserted, its text at 2 × the counter alone). The notes
// of the last kPilotMovesKept changes are kept. A change that moves the counter for another table
// writes no note.
inline constexpr std::int64_t kPilotMovesKept = 4'096;
// The pilot texts that the value's changes between the two marks moved: those its notes name and
// those of the sessions added since; none where they cannot all be told (the notes of some changes
// are gone or were not written, or the newest session was removed, so that a session added since
// may have taken its rowid).
std::optional<std::set<std::string>> moved_pilot_texts(db::Connection& connection, KeptValue value,
                                                       const db::KeptMark& from, const db::KeptMark& to);

// The driver-name map's triggers also note, in the same notes, the name of each driver whose row a
// change moves (its name before and after, inserted, updated or removed) and the name of the driver
// of each session a change moves. The pilot texts as moved_pilot_texts gives them, with the names
// of the drivers moved, those of the sessions added since included.
struct MovedNames {
  std::set<std::string> pilots;
  std::set<std::string> drivers;
};
std::optional<MovedNames> moved_names(db::Connection& connection, KeptValue value, const db::KeptMark& from,
                                      const db::KeptMark& to);

// The track figures' triggers note in kept_track_figure_moves the tracks that each change of a
// session, a lap or a track moves, as the roster's note pilot texts, and with a row removed the
// table it was removed from. Where the tracks' figures were made, by the largest rowid of each
// table whose added rows the figures tell by rowid.
struct TrackFiguresMade {
  std::int64_t sessions_rowid = 0;
  std::int64_t laps_rowid = 0;
  std::int64_t tracks_rowid = 0;
};
// Where the tables stand now, read before the figures themselves, so that a row added meanwhile is
// looked at again.
std::expected<TrackFiguresMade, LibraryError> track_figures_made(db::Connection& connection);
// The tracks whose figures the changes between the counts of the two marks moved, with those of the
// sessions, laps and tracks added since `made`; none where they cannot all be told (the notes of
// some changes are gone or were not written).
std::optional<std::set<std::string>> moved_tracks(db::Connection& connection, const TrackFiguresMade& made,
                                                  const db::KeptMark& from, const db::KeptMark& to);

// The value of type T kept with the connection while its counter stands still, else the one `make`
// gives (see db::Connection::kept).
template <typename T, typename Make>
auto kept_until_change(db::Connection& connection, KeptValue value, Make&& make) {
  return connection.kept<T>([&] { return kept_value_mark(connection, value); }, std::forward<Make>(make));
}

// Brings the value of type T that the connection keeps from an earlier mark up to date with
// `bring(kept, from, to)`, which gives the value at mark `to` (std::optional<T>) or none where it
// cannot; true where the value kept is then at the current mark. Never inside a transaction, whose
// writes another connection would not see.
template <typename T, typename Bring>
bool bring_kept_up_to_date(db::Connection& connection, KeptValue value, Bring&& bring) {
  if (connection.in_transaction()) return false;
  const auto mark = kept_value_mark(connection, value);
  auto last = connection.kept_last<T>();
  if (!mark || !last) return false;
  if (last->first == *mark) return true;
  std::optional<T> brought = bring(*last->second, last->first, *mark);
  if (!brought || kept_value_mark(connection, value) != mark) return false;
  connection.keep_at<T>(*mark, std::make_shared<const T>(std::move(*brought)));
  return true;
}

namespace beside {

// A value made on a reader of the library's file, at the mark the reader found before and after.
template <typename T>
struct Made {
  std::shared_ptr<const T> value;
  db::KeptMark mark;
};

template <typename T>
using Making = std::shared_future<std::optional<Made<T>>>;

template <typename T>
using Make = std::expected<T, LibraryError> (*)(db::Connection&);

// The makings of this process, one per library file and value: a connection that wants the value at
// the mark a making was started at takes that one instead of making it again.
// The makings of one value at one mark: the first that makes it gives it, or the last to end gives
// none. A making ahead of any read gives way to the threads that answer, and cannot take its
// priority back once a read waits for it: that read starts one of its own beside it instead.
template <typename T>
class Makers {
 public:
  Makers() : making_(promise_.get_future().share()) {}

  const Making<T>& making() const { return making_; }
  bool ahead_only() const {
    const std::lock_guard lock(mutex_);
    return !wanted_now_;
  }
  // One more making, begun now (`wanted_now` false for one ahead of any read).
  void begin(bool wanted_now) {
    const std::lock_guard lock(mutex_);
    ++under_way_;
    wanted_now_ = wanted_now_ || wanted_now;
  }
  void end(std::optional<Made<T>> made) {
    const std::lock_guard lock(mutex_);
    --under_way_;
    if (given_ || (!made && under_way_ > 0)) return;
    given_ = true;
    promise_.set_value(std::move(made));
  }

 private:
  mutable std::mutex mutex_;
  std::promise<std::optional<Made<T>>> promise_;
  Making<T> making_;
  int under_way_ = 0;
  bool wanted_now_ = false;
  bool given_ = false;
};

template <typename T>
struct Makings {
  struct Slot {
    db::KeptMark mark;
    Making<T> making;
    std::shared_ptr<Makers<T>> makers;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, KeptValue>, Slot> slots;

  static Makings& of_process() {
    static Makings makings;
    return makings;
  }
};

// Counts a making as under way from its start until its thread is done with it, so that the program
// can let every making end before its statics are torn down (wait_for_makings_beside).
class UnderWay {
 public:
  UnderWay();
  ~UnderWay();
  UnderWay(UnderWay&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  UnderWay& operator=(UnderWay&&) = delete;

 private:
  bool counted_ = true;
};

// Whether a making is wanted now, by a read that goes on beside it, or ahead of any read.
enum class Wanted { now, ahead };

// The value made on a reader of the file of its own, with the mark it was made at; none where the
// reader cannot be opened, the making fails or the mark moved meanwhile.
template <typename T>
std::optional<Made<T>> made_on_a_reader(const std::string& file, KeptValue value, Make<T> make) {
  auto reader = open_library_reader(file);
  if (!reader) return std::nullopt;
  const auto made_at = kept_value_mark(*reader, value);
  auto made = make(*reader);
  if (!made || !made_at || kept_value_mark(*reader, value) != made_at) return std::nullopt;
  return Made<T>{std::make_shared<const T>(std::move(*made)), *made_at};
}

// Starts a making of the value on another thread, one of `makers`. A making ahead gives way to the
// threads that answer.
template <typename T>
void start_maker(const std::shared_ptr<Makers<T>>& makers, const std::string& file, KeptValue value, Make<T> make,
                 Wanted wanted) {
  makers->begin(wanted == Wanted::now);
  try {
    std::thread([makers, file, value, make, wanted, counted = UnderWay()]() mutable {
      const UnderWay until_done = std::move(counted);
      if (wanted == Wanted::ahead) parallel::lower_this_threads_priority();
      std::optional<Made<T>> made;
      try {
        made = made_on_a_reader<T>(file, value, make);
      } catch (...) {
        // Nothing made: the read that waits works the value out itself.
      }
      makers->end(std::move(made));
    }).detach();
  } catch (...) {
    makers->end(std::nullopt);
    throw;
  }
}

// Starts the making of the value at `mark` on another thread, in `slot`.
template <typename T>
void start_in(typename Makings<T>::Slot& slot, const std::string& file, KeptValue value, const db::KeptMark& mark,
              Make<T> make, Wanted wanted) {
  auto makers = std::make_shared<Makers<T>>();
  start_maker<T>(makers, file, value, make, wanted);
  slot = {mark, makers->making(), std::move(makers)};
}

// The making of the value at `mark` of the file: the one under way or made, else one started now. A
// making of another mark still under way is given as it is (a new one beside it would only slow it
// down); what it made is then not taken at this mark. A making of this mark under way ahead of any
// read gets one at the answering threads' priority beside it, and the first to end gives the value.
template <typename T>
Making<T> making_at(const std::string& file, KeptValue value, const db::KeptMark& mark, Make<T> make) {
  auto& makings = Makings<T>::of_process();
  const std::lock_guard lock(makings.mutex);
  auto& slot = makings.slots[{file, value}];
  const bool under_way =
      slot.making.valid() && slot.making.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  if (!slot.making.valid() || (slot.mark != mark && !under_way)) {
    start_in<T>(slot, file, value, mark, make, Wanted::now);
  } else if (under_way && slot.mark == mark && slot.makers->ahead_only()) {
    start_maker<T>(slot.makers, file, value, make, Wanted::now);
  }
  return slot.making;
}

// Starts the making of the value at `mark` of the file where the process has made or is making none.
template <typename T>
void start_first(const std::string& file, KeptValue value, const db::KeptMark& mark, Make<T> make) {
  auto& makings = Makings<T>::of_process();
  const std::lock_guard lock(makings.mutex);
  auto& slot = makings.slots[{file, value}];
  if (!slot.making.valid()) start_in<T>(slot, file, value, mark, make, Wanted::ahead);
}

// Lets the process's makings forget the making of the value at `mark` once a connection has taken it.
template <typename T>
void forget(const std::string& file, KeptValue value, const db::KeptMark& mark) {
  auto& makings = Makings<T>::of_process();
  const std::lock_guard lock(makings.mutex);
  const auto found = makings.slots.find({file, value});
  if (found != makings.slots.end() && found->second.mark == mark) makings.slots.erase(found);
}

}  // namespace beside

// Waits until no kept value is being made beside: for the end of the program, whose statics a
// making still under way may be reading.
void wait_for_makings_beside();

// A kept value worked out beside the caller's own reads: where `connection` keeps none at the
// current mark, `make` starts at once on another thread, on a reader of the same file of its own
// (open_library_reader), while the caller goes on reading, unless such a making of the value is
// already under way (start_making_beside); take() then waits for it and keeps it with `connection`
// if the mark it was made at still stands, with the library lock let go while it waits
// (wait_with_lock_let_go: the caller holds no statement in progress). Where that cannot be (a
// connection in a transaction, whose reads another connection would not see, a library in memory,
// a reader that fails, a mark that moved meanwhile), take() gives what kept_until_change gives.
template <typename T>
class MadeBeside {
 public:
  using Make = beside::Make<T>;

  MadeBeside(db::Connection& connection, KeptValue value, Make make)
      : connection_(connection), value_(value), make_(make) {
    if (connection.in_transaction()) return;
    const auto mark = kept_value_mark(connection, value);
    if (!mark || connection.kept_at<T>(*mark)) return;
    auto file = connection.file_path();
    if (!file) return;
    file_ = std::move(*file);
    try {
      beside_ = beside::making_at<T>(file_, value, *mark, make);
      asked_at_ = *mark;
    } catch (const std::system_error&) {
      // No thread to spare: take() works the value out here.
    }
  }
  MadeBeside(const MadeBeside&) = delete;
  MadeBeside& operator=(const MadeBeside&) = delete;

  std::expected<std::shared_ptr<const T>, LibraryError> take() {
    if (beside_.valid()) {
      // The making reads on a reader of its own: the other steps go on while it is waited for.
      wait_with_lock_let_go(connection_, [this] { beside_.wait(); });
      const std::optional<beside::Made<T>>& made = beside_.get();
      beside::forget<T>(file_, value_, asked_at_);
      if (made && !connection_.in_transaction() && kept_value_mark(connection_, value_) == made->mark) {
        connection_.keep_at<T>(made->mark, made->value);
        return made->value;
      }
    }
    return kept_until_change<T>(connection_, value_, [this] { return make_(connection_); });
  }

 private:
  db::Connection& connection_;
  KeptValue value_;
  Make make_;
  std::string file_;
  db::KeptMark asked_at_{};
  beside::Making<T> beside_;
};

// Starts the value's making beside, once a process, where `connection` keeps none of it at any mark
// (as after a start), without waiting for it: the first read that wants the value then takes what
// it made, or waits for the rest of it. The making gives way to the threads that answer, so that
// the reads of the screen shown meanwhile are not slowed by it. A value kept at an earlier mark is
// left to the read that wants it, which may bring it up to date for less.
template <typename T>
void start_making_beside(db::Connection& connection, KeptValue value, beside::Make<T> make) {
  if (connection.in_transaction() || connection.kept_last<T>()) return;
  const auto mark = kept_value_mark(connection, value);
  auto file = connection.file_path();
  if (!mark || !file) return;
  try {
    beside::start_first<T>(*file, value, *mark, make);
  } catch (const std::system_error&) {
    // No thread to spare: the read that wants the value works it out.
  }
}

}  // namespace corvale_core::library
