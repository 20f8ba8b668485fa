/*
 * Carries format choices that wait in the local database to the account's server and takes in the
 * answer. Pending entries are narrowed to one account, grouped into batches made at the same
 * moment, and put in sending order. Each batch is then prepared, which fixes its sent time in the
 * database, before the request body is built from it. When the answer comes, entries that have not
 * changed since are removed from the pending ones and the answer is merged. Preparing and applying
 * both read the stored entries again inside a savepoint, because a choice may have changed since
 * the batch was formed.
 */
#include "sync/formats.hpp"

#include <algorithm>

#include "base/db/guards.hpp"
#include "base/numeric.hpp"
#include "base/time_text.hpp"
#include "cloud/client.hpp"
#include "library/journal/evidence.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
namespace numeric = corvale_core::numeric;
using corvale_core::Measurement;

// Compares the texts as recorded, so one instant written in two ways counts as two moments. Clock
// fields missing on both sides count as equal, and choice_seq takes no part.
bool same_moment(const PendingField& a, const PendingField& b) {
  return a.chosen_at == b.chosen_at && a.monotonic_ms == b.monotonic_ms && a.boot_id == b.boot_id;
}

// The sort key of a batch: (numbered, number) or (not numbered, the instant of chosen_at).
struct SendOrderKey {
  std::optional<std::uint64_t> choice_seq;
  std::optional<corvale_core::DateTime> chosen_at;
};

// The lead entry speaks for the whole batch. A number wins over the time; a chosen_at that does
// not parse leaves both members empty.
SendOrderKey send_order_key(const PendingFormats& batch) {
  const PendingField* lead = lead_field(batch);
  if (!lead) return {};
  if (lead->choice_seq) return {lead->choice_seq, std::nullopt};
  auto instant = corvale_core::parse_rfc3339(lead->chosen_at);
  return {std::nullopt, instant ? std::optional(*instant) : std::nullopt};
}

// Unnumbered batches go before numbered ones, and among the unnumbered those with a readable time
// go first. Example: 10:00, 10:05, unreadable time, number 4, number 7. Two unreadable times
// compare as equal, which keeps this a valid ordering for the sort.
bool sends_before(const SendOrderKey& a, const SendOrderKey& b) {
  if (a.choice_seq.has_value() != b.choice_seq.has_value()) return !a.choice_seq.has_value();
  if (a.choice_seq) return *a.choice_seq < *b.choice_seq;
  if (a.chosen_at.has_value() != b.chosen_at.has_value()) return a.chosen_at.has_value();
  if (!a.chosen_at) return false;
  return corvale_core::compare_instants(*a.chosen_at, *b.chosen_at) < 0;
}

// Whether every entry of the batch is still stored exactly as it stands in the batch.
bool batch_is_stored(const PendingFormats& batch, const PendingFormats& stored) {
  for (const FormatKind kind : kFormatKinds) {
    // Kinds the batch does not hold are ignored, so a new choice of another kind does not hold the
    // batch back.
    const auto& entry = pending_slot(batch, kind);
    if (entry && pending_slot(stored, kind) != entry) return false;
  }
  return true;
}

// Yields the time to send for a batch and records it as the account's last one. It writes to the
// database, so prepare_formats_send calls it inside its savepoint, together with the write of the
// stamped entries.
std::expected<std::string, std::string> send_stamp(db::Connection& connection, std::string_view base_url,
                                                   std::string_view user_id, const PendingField& lead,
                                                   const std::optional<Measurement>& measurement) {
  // A batch that was stamped before keeps its stamp, so a repeated send carries the same time and
  // leaves the account's last stamp alone.
  if (lead.sent_chosen_at) return *lead.sent_chosen_at;
  const std::string key = formats_last_key(base_url, user_id);
  auto previous = lib::get_setting(connection, key);
  if (!previous) return std::unexpected(previous.error().to_string());
  auto candidate = formats_sent_chosen_at(lead, measurement);
  if (!candidate) return candidate;
  std::string stamp = lib::journal::stamp_after_previous(*previous, *candidate);
  // Only a stamp that parses is remembered; another one is still returned, but does not become the
  // previous stamp of the next send.
  if (corvale_core::parse_rfc3339_to_unix_ms(stamp)) {
    if (auto set = lib::set_setting(connection, key, stamp); !set) return std::unexpected(set.error().to_string());
  }
  return stamp;
}

}  // namespace

// The result is a filtered copy: entries of other accounts are cleared in it but stay in the
// database.
std::expected<PendingFormats, std::string> pending_formats_for_account(db::Connection& connection,
                                                                       std::string_view base_url,
                                                                       std::string_view user_id) {
  auto pending = read_pending_formats(connection);
  if (!pending) return pending;
  for (const FormatKind kind : kFormatKinds) {
    auto& entry = pending_slot(*pending, kind);
    if (entry && !pending_field_matches_account(*entry, base_url, user_id)) entry.reset();
  }
  return pending;
}

// Takes the first filled kind in the order of kFormatKinds, or null for an empty batch. The
// pointer leads into the batch, so it is valid only while the batch lives and that entry stays
// set.
const PendingField* lead_field(const PendingFormats& batch) {
  for (const FormatKind kind : kFormatKinds) {
    if (const auto& entry = pending_slot(batch, kind)) return &*entry;
  }
  return nullptr;
}

std::size_t batch_size(const PendingFormats& batch) {
  return static_cast<std::size_t>(std::ranges::count_if(
      kFormatKinds, [&](FormatKind kind) { return pending_slot(batch, kind).has_value(); }));
}

std::vector<PendingFormats> group_pending_formats_for_send(const PendingFormats& pending) {
  std::vector<PendingFormats> batches;
  for (const FormatKind kind : kFormatKinds) {
    const auto& entry = pending_slot(pending, kind);
    if (!entry) continue;
    // Comparing with the lead is enough, since all entries of a batch share one moment. The lead
    // is never null here: a new batch gets its first entry before the next search.
    auto batch = std::ranges::find_if(batches, [&](const PendingFormats& b) { return same_moment(*lead_field(b), *entry); });
    if (batch == batches.end()) batch = batches.insert(batches.end(), PendingFormats{});
    pending_slot(*batch, kind) = entry;
  }
  // The stable sort leaves batches with equal keys in the order in which their first kind appears
  // in kFormatKinds.
  std::ranges::stable_sort(batches, [](const PendingFormats& a, const PendingFormats& b) {
    return sends_before(send_order_key(a), send_order_key(b));
  });
  return batches;
}

// Prefers a measurement from the given boot, in memory and then stored, because only that one
// allows monotonic times to be compared. Failing that, any measurement in memory wins over the
// stored one. A failed read counts as nothing stored, and a missing boot_id never counts as a
// match.
std::optional<Measurement> latest_clock_measurement(db::Connection& connection,
                                                    const std::optional<std::string>& boot_id) {
  const auto in_memory = cloud::read_server_clock();
  if (in_memory && in_memory->boot_id && in_memory->boot_id == boot_id) return in_memory;
  auto read = lib::journal::read_clock_measurement(connection, boot_id);
  const std::optional<Measurement> stored = read ? *read : std::nullopt;
  if (stored && boot_id && stored->boot_id == boot_id) return stored;
  if (in_memory) return in_memory;
  return stored;
}

// Restates the local time of the choice in server time. Within one boot the monotonic distance is
// used, so changes of the wall clock do not matter: server 1,000,000 measured at monotonic 5,000
// and a choice at 3,000 give 998,000. Otherwise the wall clock's offset is added: a choice at
// 900,000 with server 1,000,000 and wall 990,000 gives 910,000. Without a measurement the local
// time stands. A chosen_at that does not parse is an error in every case.
std::expected<std::string, std::string> formats_sent_chosen_at(const PendingField& entry,
                                                               const std::optional<Measurement>& measurement) {
  auto parsed = corvale_core::parse_rfc3339(entry.chosen_at);
  if (!parsed) return std::unexpected(std::string(corvale_core::to_string(parsed.error())));
  const std::int64_t chosen_ms = corvale_core::to_unix_ms(*parsed);
  std::int64_t ms = chosen_ms;
  if (measurement) {
    const bool same_boot = entry.boot_id && measurement->boot_id && *entry.boot_id == *measurement->boot_id &&
                           entry.monotonic_ms && measurement->monotonic_ms;
    ms = same_boot ? numeric::saturating_add(measurement->server_ms,
                                             numeric::saturating_sub(*entry.monotonic_ms, *measurement->monotonic_ms))
                   : numeric::saturating_add(chosen_ms, numeric::saturating_sub(measurement->server_ms, measurement->wall_ms));
  }
  return format_utc_millis(ms);
}

// Trailing slashes are dropped, so both spellings of a server's address share one last stamp per
// user.
std::string formats_last_key(std::string_view base_url, std::string_view user_id) {
  return "formats_last " + std::string(without_trailing_slashes(base_url)) + " " + std::string(user_id);
}

// Returns the batch with its stamp set, or nothing when the batch is empty or any of its entries
// is no longer stored as given; the caller then has nothing to send from it.
std::expected<std::optional<PendingFormats>, std::string> prepare_formats_send(
    db::Connection& connection, std::string_view base_url, std::string_view user_id, const PendingFormats& batch,
    const std::optional<Measurement>& measurement) {
  const PendingField* lead = lead_field(batch);
  if (!lead) return std::optional<PendingFormats>();
  db::Savepoint savepoint(connection, "prepare_formats_send");
  auto stored = read_pending_formats(connection);
  if (!stored) return std::unexpected(stored.error());
  if (!batch_is_stored(batch, *stored)) {
    if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
    return std::optional<PendingFormats>();
  }
  auto stamp = send_stamp(connection, base_url, user_id, *lead, measurement);
  if (!stamp) return std::unexpected(stamp.error());
  PendingFormats prepared = batch;
  bool changed = false;
  for (const FormatKind kind : kFormatKinds) {
    auto& entry = pending_slot(prepared, kind);
    if (!entry || entry->sent_chosen_at == *stamp) continue;
    entry->sent_chosen_at = *stamp;
    // Changes are made in the freshly read entries, so kinds outside the batch are written back as
    // they were.
    pending_slot(*stored, kind) = entry;
    changed = true;
  }
  if (changed) {
    if (auto written = write_pending_formats(connection, *stored); !written) return std::unexpected(written.error());
  }
  if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
  return std::optional(std::move(prepared));
}

// A kind without an entry is left out of the body altogether, not sent as an empty value.
corvale_core::json::JsonObject build_formats_put_body(const PendingFormats& batch, std::string_view sent_chosen_at) {
  using corvale_core::json::JsonValue;
  corvale_core::json::JsonObject body;
  for (const FormatKind kind : kFormatKinds) {
    if (const auto& entry = pending_slot(batch, kind)) body.insert_or_assign(std::string(format_key(kind)), JsonValue(entry->value));
  }
  body.insert_or_assign("chosen_at", JsonValue(std::string(sent_chosen_at)));
  return body;
}

// Built from the same three fields that same_moment compares, so every entry of a batch gives the
// same id. The sent stamp is not among them, so preparing a batch does not change its id.
corvale_core::Uuid formats_choice_op_id(std::string_view user_id, const PendingField& entry) {
  const std::string monotonic = entry.monotonic_ms ? std::to_string(*entry.monotonic_ms) : std::string();
  return corvale_core::uuid_v8_from_parts(
      {user_id, "formats", entry.chosen_at, monotonic, entry.boot_id ? std::string_view(*entry.boot_id) : std::string_view()});
}

// Expects the batch as prepare_formats_send returned it, because the stored entries carry the
// stamp by then. Returns whether the merge changed anything; without an answer the sent entries
// are still removed and the result is false.
std::expected<bool, std::string> apply_formats_put_answer(db::Connection& connection, std::string_view base_url,
                                                          std::string_view user_id, const PendingFormats& sent,
                                                          const std::optional<cloud::AccountFormats>& answer) {
  auto applied = [&]() -> std::expected<bool, std::string> {
    db::Savepoint savepoint(connection, "apply_formats_put_answer");
    auto stored = read_pending_formats(connection);
    if (!stored) return std::unexpected(stored.error());
    std::optional<cloud::AccountFormats> merged = answer;
    bool removed = false;
    for (const FormatKind kind : kFormatKinds) {
      const auto& entry = pending_slot(sent, kind);
      if (!entry) continue;
      auto& kept = pending_slot(*stored, kind);
      // An entry still equal to the sent one is settled. If it was replaced or removed meanwhile,
      // the answer concerns an older choice, so that kind is blanked before the merge and whatever
      // is pending stays.
      if (kept == entry) {
        kept.reset();
        removed = true;
      } else if (merged) {
        account_formats_member(*merged, kind) = cloud::ChoiceText{};
      }
    }
    if (removed) {
      if (auto written = write_pending_formats(connection, *stored); !written) return std::unexpected(written.error());
    }
    bool changed = false;
    if (merged) {
      auto result = merge_account_formats(connection, base_url, user_id, *merged);
      if (!result) return result;
      changed = *result;
    }
    if (auto released = savepoint.release(); !released) return std::unexpected(released.error().to_string());
    return changed;
  }();
  if (!applied) return applied;
  // Runs after the savepoint has been released, even when nothing changed. An error from here
  // therefore does not mean that the entries are still pending.
  if (auto reloaded = reload_current_formats(connection); !reloaded) return std::unexpected(reloaded.error());
  return applied;
}

}  // namespace corvale_desktop::sync
