/*
 * Holds the SQL scripts that build the library's SQLite database version by version, and hands
 * them out by number; nothing here runs them. Each script assumes the tables and columns left by
 * the ones before it. Where a CHECK, a NOT NULL or a key changes, a script fills a new table with
 * the suffix "_next", drops the old table and renames the new one. Dropping a table also drops its
 * indexes and triggers, so those are created again after the rename. The gates statements are
 * macros because script 11 and two accessors share the same text.
 */
#include "library/schema.hpp"

#include <array>
#include <stdexcept>

namespace corvale_core::library {

namespace {

// The gates table of script 11. Older programs created the same table at version 9, and the version
// check recognises it by these tokens, so they must never change.
#define CORVALE_GATES_TABLE                                                       \
  "CREATE TABLE gates (\n"                                                        \
  "  id TEXT PRIMARY KEY,\n"                                                      \
  "  track_id TEXT NOT NULL,\n"                                                   \
  "  name TEXT NOT NULL CHECK (length(trim(name)) > 0),\n"                        \
  "  lat REAL NOT NULL CHECK (lat BETWEEN -90 AND 90),\n"                         \
  "  lon REAL NOT NULL CHECK (lon BETWEEN -180 AND 180),\n"                       \
  "  heading_deg REAL NOT NULL CHECK (heading_deg >= 0 AND heading_deg < 360),\n" \
  "  width_m REAL NOT NULL CHECK (width_m >= 1 AND width_m <= 200),\n"            \
  "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"  \
  "  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n"   \
  ")"
// Both gates macros must stay plain string literals: kScript11 joins them to its line breaks and
// semicolons by placing literals side by side, which a string_view constant would not allow. They
// carry no closing semicolon, because the accessors at the end return the bare statement; script
// 11 adds one after each. The index names the table gates and its column track_id, so it can only
// run after the table statement, as it does in script 11. Neither statement says IF NOT EXISTS, so
// running one against a database that already has the object fails.
#define CORVALE_GATES_INDEX "CREATE INDEX idx_gates_track ON gates (track_id)"

// Version 1: sessions, laps, telemetry, tracks, device assignments, settings.
constexpr std::string_view kScript1 = R"sql(
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  track_name TEXT NOT NULL,
  session_date TEXT NOT NULL,
  file_path TEXT NOT NULL,
  file_type TEXT NOT NULL CHECK (file_type IN ('xrk', 'drk', 'csv', 'zip', 'xrz', 'drk_rrk')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  metadata TEXT DEFAULT '{}',
  weather TEXT,
  track_id TEXT REFERENCES tracks (id) ON DELETE SET NULL,
  track_confidence TEXT,
  kart_profile_id TEXT,
  file_hash TEXT NOT NULL,
  file_size INTEGER,
  deleted_at TEXT,
  data_source TEXT,
  archived_at TEXT,
  import_status TEXT NOT NULL DEFAULT 'ready' CHECK (import_status IN ('pending', 'ready', 'failed')),
  import_error TEXT,
  original_filename TEXT,
  content_summary TEXT,
  session_type TEXT CHECK (session_type IN ('testing', 'free_practice', 'qualifying', 'heat', 'race')),
  session_type_confidence REAL,
  session_type_source TEXT CHECK (session_type_source IN ('guessed', 'manual', 'schedule', 'crowd')),
  device_id TEXT,
  rcr_name TEXT,
  pilot TEXT,
  pilot_source TEXT CHECK (pilot_source IN ('manual', 'mapping', 'device', 'none')),
  driver_id TEXT,
  gps_start_utc TEXT,
  time_sync_fidelity TEXT NOT NULL DEFAULT 'none',
  time_base_provenance TEXT,
  sync_offset_ms INTEGER,
  device_start_lat REAL,
  device_start_lon REAL,
  lap_cut_source TEXT CHECK (lap_cut_source IN ('device', 'track_line')),
  session_peaks TEXT,
  cloud_id TEXT,
  sync_state TEXT NOT NULL DEFAULT 'pending'
    CHECK (sync_state IN ('pending', 'uploaded', 'duplicate', 'needs_review', 'failed')),
  sync_error TEXT,
  sync_payload TEXT
);

CREATE TABLE laps (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  lap_number INTEGER NOT NULL,
  lap_time_ms INTEGER NOT NULL,
  sector_times TEXT,
  is_best_lap INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  lap_type TEXT NOT NULL DEFAULT 'racing' CHECK (lap_type IN ('racing', 'out_lap', 'in_lap', 'formation', 'dnf')),
  role_uncertain INTEGER NOT NULL DEFAULT 0,
  role_uncertain_reason TEXT,
  is_valid INTEGER NOT NULL DEFAULT 1,
  invalid_reason TEXT,
  lap_type_source TEXT NOT NULL DEFAULT 'auto' CHECK (lap_type_source IN ('auto', 'manual'))
);

CREATE TABLE telemetry_channels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  precision_class TEXT NOT NULL DEFAULT 'f4' CHECK (precision_class IN ('f4', 'f8')),
  provenance TEXT CHECK (provenance IN ('measured', 'gps_derived', 'estimated'))
);

CREATE TABLE lap_telemetry (
  lap_id TEXT NOT NULL REFERENCES laps (id) ON DELETE RESTRICT,
  channel_id INTEGER NOT NULL REFERENCES telemetry_channels (id),
  n_samples INTEGER NOT NULL,
  values_f4 BLOB,
  values_f8 BLOB,
  PRIMARY KEY (lap_id, channel_id),
  CHECK ((values_f4 IS NULL) <> (values_f8 IS NULL))
);

CREATE TABLE session_channels (
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  channel_key TEXT NOT NULL,
  original_name TEXT,
  unit TEXT,
  PRIMARY KEY (session_id, channel_key)
);

CREATE TABLE tracks (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  lat REAL NOT NULL,
  lon REAL NOT NULL,
  country TEXT,
  city TEXT,
  country_code TEXT,
  sector_count INTEGER NOT NULL DEFAULT 3,
  track_length_m INTEGER,
  start_finish_lat REAL,
  start_finish_lon REAL,
  start_finish_heading_deg REAL,
  start_finish_width_m REAL,
  start_finish_source TEXT CHECK (start_finish_source IN ('admin', 'device')),
  sectors TEXT,
  corners TEXT,
  fetched_at TEXT,
  CHECK ((start_finish_lat IS NULL AND start_finish_lon IS NULL
          AND start_finish_heading_deg IS NULL AND start_finish_width_m IS NULL)
      OR (start_finish_lat IS NOT NULL AND start_finish_lon IS NOT NULL
          AND start_finish_heading_deg IS NOT NULL AND start_finish_width_m IS NOT NULL))
);

CREATE TABLE device_assignments (
  id TEXT PRIMARY KEY,
  device_kind TEXT NOT NULL CHECK (device_kind IN ('mychron', 'camera')),
  device_serial TEXT NOT NULL,
  driver_id TEXT,
  driver_name TEXT NOT NULL,
  kart_profile_id TEXT,
  valid_from TEXT NOT NULL,
  valid_to TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE UNIQUE INDEX idx_sessions_file_hash ON sessions (file_hash) WHERE deleted_at IS NULL;
CREATE INDEX idx_sessions_date ON sessions (session_date);
CREATE INDEX idx_sessions_track_id ON sessions (track_id);
CREATE INDEX idx_sessions_sync_state ON sessions (sync_state);
CREATE INDEX idx_laps_session_id ON laps (session_id);
CREATE INDEX idx_device_assignments_serial ON device_assignments (device_kind, device_serial, valid_from);
)sql";

// Version 2: camera recordings, chapters, trims and the first shape of alignments.
constexpr std::string_view kScript2 = R"sql(
CREATE TABLE recordings (
  id TEXT PRIMARY KEY,
  camera_serial TEXT,
  camera_model TEXT,
  firmware TEXT,
  file_number INTEGER,
  recorded_at TEXT,
  codec TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  frame_rate REAL NOT NULL,
  duration_s REAL NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE recording_chapters (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  chapter_no INTEGER NOT NULL,
  file_hash TEXT NOT NULL UNIQUE,
  original_filename TEXT NOT NULL,
  library_path TEXT,
  offset_s REAL NOT NULL,
  duration_s REAL NOT NULL,
  size_bytes INTEGER NOT NULL,
  on_disk INTEGER NOT NULL DEFAULT 0,
  UNIQUE (recording_id, chapter_no)
);

CREATE TABLE trims (
  recording_id TEXT PRIMARY KEY REFERENCES recordings (id) ON DELETE CASCADE,
  trim_start_s REAL NOT NULL,
  trim_end_s REAL NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE alignments (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id),
  anchors TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('motion', 'gps_speed', 'manual')),
  confidence REAL,
  confirmed_at TEXT,
  confirmed_by_device TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE (recording_id, session_id)
);

CREATE INDEX idx_recordings_recorded_at ON recordings (recorded_at);
CREATE INDEX idx_alignments_session ON alignments (session_id, confirmed_at);
)sql";

// Version 3: the sector boundaries of a session.
constexpr std::string_view kScript3 = R"sql(
CREATE TABLE session_sectors (
  session_id TEXT PRIMARY KEY REFERENCES sessions (id) ON DELETE CASCADE,
  boundaries TEXT NOT NULL,
  sector_count INTEGER NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('auto', 'cloud')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

// Version 4: alignments in their final shape; "gps_speed" becomes "gps".
constexpr std::string_view kScript4 = R"sql(
CREATE TABLE alignments_next (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id),
  anchors TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('gps', 'motion', 'landmark', 'manual')),
  confidence REAL,
  reliability TEXT,
  confirmed_at TEXT,
  confirmed_by_device TEXT,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE (recording_id, session_id)
);

INSERT INTO alignments_next
  (id, recording_id, session_id, anchors, method, confidence, confirmed_at, confirmed_by_device, updated_at)
SELECT id, recording_id, session_id, anchors,
       CASE method WHEN 'gps_speed' THEN 'gps' ELSE method END,
       confidence, confirmed_at, confirmed_by_device, updated_at
FROM alignments ORDER BY rowid;

DROP INDEX IF EXISTS idx_alignments_session;
DROP TABLE alignments;
ALTER TABLE alignments_next RENAME TO alignments;
CREATE INDEX idx_alignments_session ON alignments (session_id, confirmed_at);
)sql";

// Version 5: start/finish corrections from video (drafts, and proposals in their first shape).
constexpr std::string_view kScript5 = R"sql(
CREATE TABLE line_correction_drafts (
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  draft TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (recording_id, session_id)
);

CREATE TABLE line_proposals (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  source_session_cloud_id TEXT,
  evidence_key TEXT NOT NULL,
  proposal_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
  submitted_user_id TEXT,
  submitted_base_url TEXT,
  remote_state TEXT,
  sync_error TEXT,
  UNIQUE (recording_id, session_id, evidence_key),
  CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
  CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);

CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);

CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF recording_id, session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
  SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Version 6: the map rotation of a track.
constexpr std::string_view kScript6 = R"sql(
CREATE TABLE track_view_prefs (
  track_id TEXT PRIMARY KEY,
  rotation_deg REAL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

// Version 7: drafts and proposals outlive their recording (recording_id becomes nullable). The guard
// trigger leaves recording_id out, so that the ON DELETE SET NULL of a removed recording can run.
constexpr std::string_view kScript7 = R"sql(
CREATE TABLE line_correction_drafts_next (
  recording_id TEXT REFERENCES recordings (id) ON DELETE SET NULL,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  draft TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (recording_id, session_id)
);

INSERT INTO line_correction_drafts_next (recording_id, session_id, draft, updated_at)
SELECT recording_id, session_id, draft, updated_at FROM line_correction_drafts ORDER BY rowid;

DROP TABLE line_correction_drafts;
ALTER TABLE line_correction_drafts_next RENAME TO line_correction_drafts;

CREATE TABLE line_proposals_next (
  id TEXT PRIMARY KEY,
  recording_id TEXT REFERENCES recordings (id) ON DELETE SET NULL,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  source_session_cloud_id TEXT,
  evidence_key TEXT NOT NULL,
  proposal_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
  submitted_user_id TEXT,
  submitted_base_url TEXT,
  remote_state TEXT,
  sync_error TEXT,
  UNIQUE (recording_id, session_id, evidence_key),
  CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
  CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);

INSERT INTO line_proposals_next
  (id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key, proposal_json, created_at,
   sync_state, submitted_user_id, submitted_base_url, remote_state, sync_error)
SELECT id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key, proposal_json, created_at,
       sync_state, submitted_user_id, submitted_base_url, remote_state, sync_error
FROM line_proposals ORDER BY rowid;

DROP INDEX IF EXISTS idx_line_proposals_sync;
DROP TABLE line_proposals;
ALTER TABLE line_proposals_next RENAME TO line_proposals;

CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);

CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
  SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Version 8: drafts need their recording again (drafts of removed recordings go); proposals in their
// final shape, one per session and evidence key: the one with a recording first, then the newest row.
constexpr std::string_view kScript8 = R"sql(
CREATE TABLE line_correction_drafts_next (
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  draft TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (recording_id, session_id)
);

INSERT INTO line_correction_drafts_next (recording_id, session_id, draft, updated_at)
SELECT recording_id, session_id, draft, updated_at FROM line_correction_drafts
WHERE recording_id IS NOT NULL ORDER BY rowid;

DROP TABLE line_correction_drafts;
ALTER TABLE line_correction_drafts_next RENAME TO line_correction_drafts;

CREATE TABLE line_proposals_next (
  id TEXT PRIMARY KEY,
  recording_id TEXT REFERENCES recordings (id) ON DELETE SET NULL,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  cloud_track_id TEXT,
  source_session_cloud_id TEXT,
  evidence_key TEXT NOT NULL,
  proposal_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  sync_state TEXT NOT NULL CHECK (sync_state IN ('awaiting_sign_in', 'pending', 'submitted', 'failed')),
  submitted_user_id TEXT,
  submitted_base_url TEXT,
  remote_state TEXT,
  sync_error TEXT,
  UNIQUE (session_id, evidence_key),
  CHECK ((submitted_user_id IS NULL) = (submitted_base_url IS NULL)),
  CHECK ((sync_state = 'awaiting_sign_in') = (submitted_user_id IS NULL))
);

INSERT INTO line_proposals_next
  (id, recording_id, session_id, track_id, source_session_cloud_id, evidence_key, proposal_json, created_at,
   sync_state, submitted_user_id, submitted_base_url, remote_state, sync_error)
SELECT p.id, p.recording_id, p.session_id, p.track_id, p.source_session_cloud_id, p.evidence_key,
       p.proposal_json, p.created_at, p.sync_state, p.submitted_user_id, p.submitted_base_url,
       p.remote_state, p.sync_error
FROM line_proposals p
WHERE p.rowid = (
  SELECT q.rowid FROM line_proposals q
  WHERE q.session_id = p.session_id AND q.evidence_key = p.evidence_key
  ORDER BY (q.recording_id IS NULL), q.rowid DESC
  LIMIT 1)
ORDER BY p.rowid;

DROP INDEX IF EXISTS idx_line_proposals_sync;
DROP TABLE line_proposals;
ALTER TABLE line_proposals_next RENAME TO line_proposals;

CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at);

CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
  SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END;
)sql";

// Version 9: GPS shifts of tracks, sessions and laps.
constexpr std::string_view kScript9 = R"sql(
ALTER TABLE tracks ADD COLUMN gps_shift_lat REAL;
ALTER TABLE tracks ADD COLUMN gps_shift_lon REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_lat REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_lon REAL;
ALTER TABLE sessions ADD COLUMN gps_offset_updated_at TEXT;
ALTER TABLE laps ADD COLUMN gps_offset_lat REAL;
ALTER TABLE laps ADD COLUMN gps_offset_lon REAL;
ALTER TABLE laps ADD COLUMN gps_offset_updated_at TEXT;
)sql";

// Version 10: local tracks known under a cloud track identifier.
constexpr std::string_view kScript10 = R"sql(
CREATE TABLE track_cloud_links (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  local_track_id TEXT NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  cloud_track_id TEXT NOT NULL,
  verified_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, local_track_id)
);
)sql";

// Version 11: timing gates.
constexpr std::string_view kScript11 = "\n" CORVALE_GATES_TABLE ";\n\n" CORVALE_GATES_INDEX ";\n";

// Version 12: who set the clock offset and when.
constexpr std::string_view kScript12 = R"sql(
ALTER TABLE sessions ADD COLUMN sync_offset_source TEXT;
ALTER TABLE sessions ADD COLUMN sync_offset_updated_at TEXT;
)sql";

// Version 13: confidence and evidence of a derived clock offset.
constexpr std::string_view kScript13 = R"sql(
ALTER TABLE sessions ADD COLUMN sync_offset_confidence REAL;
ALTER TABLE sessions ADD COLUMN sync_offset_evidence TEXT;
)sql";

// Version 14: the session class.
constexpr std::string_view kScript14 = R"sql(
ALTER TABLE sessions ADD COLUMN class TEXT;
ALTER TABLE sessions ADD COLUMN class_updated_at TEXT;
ALTER TABLE sessions ADD COLUMN class_sync_pending INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN class_sync_error TEXT;
)sql";

// Version 15: the edit journal in its first shape, then the session edits that waited for the cloud
// move into it as "migrated" edits.
constexpr std::string_view kScript15 = R"sql(
CREATE TABLE sync_server_images (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap')),
  record_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  stamp TEXT,
  record_revision INTEGER NOT NULL,
  stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name)
);

CREATE TABLE sync_records (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap')),
  record_id TEXT NOT NULL,
  record_revision INTEGER NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

CREATE TABLE sync_journal (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  edit_id TEXT NOT NULL UNIQUE,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  record_type TEXT NOT NULL DEFAULT 'session' CHECK (record_type IN ('session', 'lap')),
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  evidence TEXT NOT NULL,
  base TEXT,
  delete_base TEXT,
  source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
  created_at TEXT NOT NULL,
  base_url TEXT,
  account_user_id TEXT,
  sent_evidence TEXT,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
  last_error TEXT,
  CHECK ((base_url IS NULL) = (account_user_id IS NULL))
);

CREATE TABLE sync_local_stamps (
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  group_name TEXT NOT NULL,
  edit_id TEXT NOT NULL,
  edit_time TEXT NOT NULL,
  PRIMARY KEY (session_id, group_name)
);

CREATE TABLE sync_acked_edits (
  edit_id TEXT PRIMARY KEY,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  record_revision INTEGER,
  acked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE sync_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  stamp TEXT,
  reason TEXT NOT NULL
    CHECK (reason IN ('local_edit', 'pull', 'lost', 'refused', 'replaced_remote', 'unmatched_lap')),
  edit_id TEXT,
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE sync_conflicts (
  id TEXT PRIMARY KEY,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap')),
  kept_value TEXT,
  kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device')),
  kept_time TEXT,
  replaced_value TEXT NOT NULL,
  replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device')),
  replaced_time TEXT,
  lap_number INTEGER,
  restore_edit_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  resolved_at TEXT
);

CREATE TABLE sync_pull_state (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  horizon TEXT NOT NULL,
  pulled_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id)
);

CREATE TABLE sync_aliases (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  alias_of TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, session_cloud_id)
);

CREATE TABLE sync_clock_measurements (
  boot_id TEXT PRIMARY KEY,
  server_ms INTEGER NOT NULL,
  wall_ms INTEGER NOT NULL,
  monotonic_ms INTEGER,
  measured_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);
CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE INDEX idx_sync_acked_edits_session ON sync_acked_edits (base_url, account_user_id, session_cloud_id);
CREATE INDEX idx_sync_history_session ON sync_history (session_id, group_name);
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);

CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, group_name, value, evidence, base, delete_base, source,
  created_at ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal
WHEN OLD.base_url IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;

CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal
WHEN OLD.sent_evidence IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;

-- The session edits that waited for the cloud become journal edits, numbered in the order of edit time,
-- session and group. The identifier is a random version-4 UUID; the evidence holds the edit time as
-- milliseconds since 1970.
INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at)
WITH migrated_edits (session_id, group_name, value, edit_time) AS (
  SELECT id, 'class',
         CASE WHEN class IS NULL THEN 'null' ELSE json_quote(class) END,
         coalesce(class_updated_at, strftime('%Y-%m-%dT%H:%M:%fZ','now'))
  FROM sessions WHERE class_sync_pending > 0
  UNION ALL
  SELECT id, 'gps_offset',
         CASE WHEN gps_offset_lat IS NULL OR gps_offset_lon IS NULL THEN 'null'
              ELSE json_object('lat', gps_offset_lat, 'lon', gps_offset_lon) END,
         gps_offset_updated_at
  FROM sessions WHERE gps_offset_updated_at IS NOT NULL
  UNION ALL
  SELECT id, 'clock_offset', CAST(sync_offset_ms AS TEXT),
         coalesce(sync_offset_updated_at, strftime('%Y-%m-%dT%H:%M:%fZ','now'))
  FROM sessions WHERE sync_offset_source = 'manual' AND sync_offset_ms IS NOT NULL
  UNION ALL
  SELECT id, 'clock_offset', 'null', sync_offset_updated_at
  FROM sessions WHERE sync_offset_updated_at IS NOT NULL AND sync_offset_source IS NOT 'manual'
)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4'
         || substr(lower(hex(randomblob(2))), 2) || '-'
         || substr('89ab', 1 + (random() & 3), 1) || substr(lower(hex(randomblob(2))), 2) || '-'
         || lower(hex(randomblob(6))),
       session_id, group_name, value,
       json_object(
         'wall_ms', CAST(round((coalesce(julianday(edit_time), julianday('now')) - 2440587.5) * 86400000.0)
                         AS INTEGER),
         'monotonic_ms', NULL,
         'boot_id', NULL,
         'measurement', NULL),
       'migrated', edit_time
FROM migrated_edits
ORDER BY edit_time, session_id, group_name;

INSERT INTO sync_local_stamps (session_id, group_name, edit_id, edit_time)
SELECT j.session_id, j.group_name, j.edit_id, j.created_at
FROM sync_journal j
WHERE j.seq = (SELECT max(k.seq) FROM sync_journal k
               WHERE k.session_id = j.session_id AND k.group_name = j.group_name);

UPDATE sessions SET class_sync_pending = 0 WHERE class_sync_pending > 0;
)sql";

// Version 16: a conflict side can be the cloud; local stamps keep the evidence as sent.
constexpr std::string_view kScript16 = R"sql(
CREATE TABLE sync_conflicts_next (
  id TEXT PRIMARY KEY,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap')),
  kept_value TEXT,
  kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  kept_time TEXT,
  replaced_value TEXT NOT NULL,
  replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  replaced_time TEXT,
  lap_number INTEGER,
  restore_edit_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  resolved_at TEXT
);

INSERT INTO sync_conflicts_next
  (id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
   replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at)
SELECT id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
       replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_conflicts_open;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);

ALTER TABLE sync_local_stamps ADD COLUMN sent_evidence TEXT;
)sql";

// Version 17: when an acknowledged edit was passed on.
constexpr std::string_view kScript17 = R"sql(
ALTER TABLE sync_acked_edits ADD COLUMN passed_at TEXT;
)sql";

// Version 18: track footprints and aliases.
constexpr std::string_view kScript18 = R"sql(
ALTER TABLE tracks ADD COLUMN footprint_state TEXT CHECK (footprint_state IN ('seeded', 'several_layouts', 'not_enough'));
ALTER TABLE tracks ADD COLUMN footprint_points TEXT;
ALTER TABLE tracks ADD COLUMN footprint_lap_m REAL;
ALTER TABLE tracks ADD COLUMN footprint_radius_m REAL;
ALTER TABLE tracks ADD COLUMN footprint_sessions INTEGER;
ALTER TABLE tracks ADD COLUMN footprint_single_device INTEGER;
ALTER TABLE tracks ADD COLUMN alias_of TEXT;
)sql";

// Version 19: how a track is listed.
constexpr std::string_view kScript19 = R"sql(
ALTER TABLE tracks ADD COLUMN listed_pass TEXT;
ALTER TABLE tracks ADD COLUMN listed_as TEXT CHECK (listed_as IN ('mine', 'neighbour'));
)sql";

// Version 20: the parent tracks that list a track as their neighbour.
constexpr std::string_view kScript20 = R"sql(
CREATE TABLE track_neighbour_parents (
  parent_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  PRIMARY KEY (parent_id, track_id)
);

CREATE INDEX idx_track_neighbour_parents_track ON track_neighbour_parents (track_id);
)sql";

// Version 21: the base stamp of a journal edit as first sent.
constexpr std::string_view kScript21 = R"sql(
ALTER TABLE sync_journal ADD COLUMN sent_base_stamp TEXT;

CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal
WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;
)sql";

// Version 22: drivers and kart profiles of an account.
constexpr std::string_view kScript22 = R"sql(
CREATE TABLE drivers (
  id TEXT NOT NULL,
  cloud_id TEXT,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  middle_names TEXT,
  last_name TEXT,
  short_name TEXT,
  short_name_source TEXT NOT NULL DEFAULT 'auto',
  archived INTEGER NOT NULL DEFAULT 0 CHECK (archived IN (0, 1)),
  listed INTEGER NOT NULL DEFAULT 0 CHECK (listed IN (0, 1)),
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, id)
);

CREATE TABLE kart_profiles (
  id TEXT NOT NULL,
  cloud_id TEXT,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  chassis TEXT,
  engine TEXT,
  class TEXT,
  engine_class TEXT,
  listed INTEGER NOT NULL DEFAULT 0 CHECK (listed IN (0, 1)),
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, id)
);

CREATE UNIQUE INDEX idx_drivers_scope_cloud_id ON drivers (base_url, account_user_id, cloud_id);
CREATE INDEX idx_drivers_id ON drivers (id);
CREATE UNIQUE INDEX idx_kart_profiles_scope_cloud_id ON kart_profiles (base_url, account_user_id, cloud_id);
CREATE INDEX idx_kart_profiles_id ON kart_profiles (id);
)sql";

// Version 23: lap edits in the journal, and how the cloud identifies a lap.
constexpr std::string_view kScript23 = R"sql(
ALTER TABLE sync_journal ADD COLUMN lap TEXT;

CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TABLE sync_lap_keys (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  lap_number INTEGER NOT NULL,
  lap_time_ms INTEGER NOT NULL,
  file_start_ms INTEGER,
  lap_count INTEGER NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_id)
);

CREATE INDEX idx_sync_lap_keys_session ON sync_lap_keys (base_url, account_user_id, session_cloud_id);
)sql";

// Version 24: session setups and the custom setup fields of an account.
constexpr std::string_view kScript24 = R"sql(
CREATE TABLE session_setups (
  session_id TEXT PRIMARY KEY REFERENCES sessions (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  front_sprocket INTEGER,
  rear_sprocket INTEGER,
  chain_type TEXT,
  chassis_setup TEXT,
  carburetor TEXT,
  tire_make TEXT,
  tire_compound TEXT,
  tire_compound_class TEXT,
  tire_set_id TEXT,
  tire_sessions INTEGER,
  pressures_cold TEXT,
  pressures_hot TEXT,
  brakes TEXT,
  driver_weight_kg REAL,
  session_type TEXT,
  track_layout TEXT,
  notes TEXT,
  custom_fields TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE setup_field_definitions (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  id TEXT NOT NULL,
  field_key TEXT NOT NULL,
  label TEXT NOT NULL,
  field_type TEXT NOT NULL DEFAULT 'text',
  unit TEXT,
  options TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, field_key)
);
)sql";

// Version 25: the weather of cloud sessions and the position of its feed.
constexpr std::string_view kScript25 = R"sql(
CREATE TABLE session_weather (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  cloud_session_id TEXT NOT NULL,
  id TEXT NOT NULL,
  ambient_temp REAL,
  humidity REAL,
  barometric_pressure REAL,
  wind_speed REAL,
  wind_direction REAL,
  cloud_cover REAL,
  precipitation REAL,
  weather_description TEXT,
  track_temp_estimate REAL,
  track_temp_measured REAL,
  track_condition TEXT,
  rubber_level TEXT,
  source TEXT NOT NULL,
  fetched_at TEXT,
  created_at TEXT NOT NULL,
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, cloud_session_id)
);

CREATE TABLE session_weather_pull_state (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  horizon TEXT NOT NULL,
  pulled_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id)
);
)sql";

// Version 26: the journal carries people records (drivers, kart profiles, weight readings).
constexpr std::string_view kScript26 = R"sql(
CREATE TABLE sync_journal_next (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  edit_id TEXT NOT NULL UNIQUE,
  session_id TEXT REFERENCES sessions (id) ON DELETE CASCADE,
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
  record_id TEXT,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  evidence TEXT NOT NULL,
  base TEXT,
  delete_base TEXT,
  source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
  created_at TEXT NOT NULL,
  base_url TEXT,
  account_user_id TEXT,
  sent_evidence TEXT,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
  last_error TEXT,
  sent_base_stamp TEXT,
  lap TEXT,
  CHECK ((base_url IS NULL) = (account_user_id IS NULL)),
  CHECK ((session_id IS NOT NULL) = (record_type IN ('session', 'lap'))),
  CHECK ((record_id IS NOT NULL) = (record_type IN ('driver', 'kart_profile', 'driver_weight')))
);

INSERT INTO sync_journal_next
  (seq, edit_id, session_id, record_type, group_name, value, evidence, base, delete_base, source, created_at,
   base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap)
SELECT seq, edit_id, session_id, record_type, group_name, value, evidence, base, delete_base, source, created_at,
       base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap
FROM sync_journal ORDER BY seq;

-- Never hand out a sequence number again that the old table handed out.
UPDATE sqlite_sequence
SET seq = max(seq, (SELECT s.seq FROM sqlite_sequence s WHERE s.name = 'sync_journal'))
WHERE name = 'sync_journal_next' AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_journal_next', seq FROM sqlite_sequence
WHERE name = 'sync_journal' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal_next');

DROP INDEX IF EXISTS idx_sync_journal_session;
DROP TABLE sync_journal;
ALTER TABLE sync_journal_next RENAME TO sync_journal;

CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE INDEX idx_sync_journal_record ON sync_journal (base_url, account_user_id, record_type, record_id, group_name);

CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base,
  source, created_at ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal
WHEN OLD.base_url IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;

CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal
WHEN OLD.sent_evidence IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;

CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal
WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;

CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TABLE sync_local_stamps_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('session', 'driver', 'kart_profile', 'driver_weight')),
  record_key TEXT NOT NULL,
  group_name TEXT NOT NULL,
  edit_id TEXT NOT NULL,
  edit_time TEXT NOT NULL,
  sent_evidence TEXT,
  PRIMARY KEY (base_url, account_user_id, record_type, record_key, group_name)
);

INSERT INTO sync_local_stamps_next
  (base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time, sent_evidence)
SELECT '', '', 'session', session_id, group_name, edit_id, edit_time, sent_evidence
FROM sync_local_stamps ORDER BY rowid;

DROP TABLE sync_local_stamps;
ALTER TABLE sync_local_stamps_next RENAME TO sync_local_stamps;

CREATE TABLE sync_server_images_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
  record_id TEXT NOT NULL,
  session_cloud_id TEXT,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  stamp TEXT,
  record_revision INTEGER NOT NULL,
  stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name),
  CHECK ((session_cloud_id IS NOT NULL) = (record_type IN ('session', 'lap')))
);

INSERT INTO sync_server_images_next
  (base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
   record_revision, stored_at)
SELECT base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
       record_revision, stored_at
FROM sync_server_images ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_server_images_session;
DROP TABLE sync_server_images;
ALTER TABLE sync_server_images_next RENAME TO sync_server_images;
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_records_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
  record_id TEXT NOT NULL,
  record_revision INTEGER NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

INSERT INTO sync_records_next (base_url, account_user_id, record_type, record_id, record_revision)
SELECT base_url, account_user_id, record_type, record_id, record_revision FROM sync_records ORDER BY rowid;

DROP TABLE sync_records;
ALTER TABLE sync_records_next RENAME TO sync_records;

CREATE TABLE sync_conflicts_next (
  id TEXT PRIMARY KEY,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
  record_id TEXT,
  record_title TEXT,
  group_name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('replaced', 'unmatched_lap', 'refused')),
  kept_value TEXT,
  kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  kept_time TEXT,
  replaced_value TEXT NOT NULL,
  replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  replaced_time TEXT,
  lap_number INTEGER,
  reason TEXT,
  restore_edit_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  resolved_at TEXT
);

INSERT INTO sync_conflicts_next
  (id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
   replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at)
SELECT id, base_url, account_user_id, session_id, group_name, kind, kept_value, kept_source, kept_time,
       replaced_value, replaced_source, replaced_time, lap_number, restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_conflicts_open;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);

ALTER TABLE sync_history ADD COLUMN record_type TEXT NOT NULL DEFAULT 'session'
  CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight'));
ALTER TABLE sync_history ADD COLUMN record_id TEXT;
CREATE INDEX idx_sync_history_record ON sync_history (record_type, record_id, group_name);

CREATE TABLE people_aliases (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('driver', 'kart_profile', 'driver_weight')),
  alias_id TEXT NOT NULL,
  id TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, alias_id)
);

CREATE INDEX idx_people_aliases_id ON people_aliases (base_url, account_user_id, record_type, id);

CREATE TRIGGER people_aliases_immutable
BEFORE UPDATE ON people_aliases
BEGIN
  SELECT RAISE(ABORT, 'an alias never changes');
END;

ALTER TABLE drivers ADD COLUMN nationalities TEXT NOT NULL DEFAULT '[]';
ALTER TABLE drivers ADD COLUMN license_type TEXT;
ALTER TABLE drivers ADD COLUMN date_of_birth TEXT;
ALTER TABLE drivers ADD COLUMN height_cm INTEGER;
ALTER TABLE drivers ADD COLUMN photo_url TEXT;
ALTER TABLE drivers ADD COLUMN bio TEXT;
ALTER TABLE drivers ADD COLUMN created_at TEXT;
ALTER TABLE drivers ADD COLUMN refused TEXT;

ALTER TABLE kart_profiles ADD COLUMN tires TEXT;
ALTER TABLE kart_profiles ADD COLUMN notes TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_make TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_model TEXT;
ALTER TABLE kart_profiles ADD COLUMN engine_serial TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_make TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_model TEXT;
ALTER TABLE kart_profiles ADD COLUMN chassis_year INTEGER;
ALTER TABLE kart_profiles ADD COLUMN chassis_serial TEXT;
ALTER TABLE kart_profiles ADD COLUMN created_at TEXT;
ALTER TABLE kart_profiles ADD COLUMN refused TEXT;
)sql";

// Version 27: deleted kart profiles; conflicts of any kind.
constexpr std::string_view kScript27 = R"sql(
ALTER TABLE kart_profiles ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;

-- A profile whose deletion the cloud already holds in its own scope is deleted and unlisted.
UPDATE kart_profiles SET deleted = 1, listed = 0
WHERE cloud_id IS NOT NULL
  AND EXISTS (SELECT 1 FROM sync_server_images i
              WHERE i.base_url = kart_profiles.base_url
                AND i.account_user_id = kart_profiles.account_user_id
                AND i.record_type = 'kart_profile'
                AND i.record_id = kart_profiles.cloud_id
                AND i.group_name = 'deleted'
                AND i.value = 'true');

CREATE TABLE sync_conflicts_next (
  id TEXT PRIMARY KEY,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight')),
  record_id TEXT,
  record_title TEXT,
  group_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  kept_value TEXT,
  kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  kept_time TEXT,
  replaced_value TEXT NOT NULL,
  replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  replaced_time TEXT,
  lap_number INTEGER,
  reason TEXT,
  restore_edit_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  resolved_at TEXT
);

INSERT INTO sync_conflicts_next
  (rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
   kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
   restore_edit_id, created_at, resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
       kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
       restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_conflicts_open;
DROP INDEX IF EXISTS idx_sync_conflicts_record;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);
)sql";

// Version 28: drivers' weight readings.
constexpr std::string_view kScript28 = R"sql(
CREATE TABLE driver_weight_readings (
  id TEXT NOT NULL,
  cloud_id TEXT,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  driver_id TEXT NOT NULL,
  recorded_on TEXT NOT NULL,
  weight_kg REAL,
  deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  refused TEXT,
  PRIMARY KEY (base_url, account_user_id, id)
);

CREATE UNIQUE INDEX idx_driver_weight_readings_scope_cloud_id
  ON driver_weight_readings (base_url, account_user_id, cloud_id);
CREATE UNIQUE INDEX idx_driver_weight_readings_driver_date
  ON driver_weight_readings (base_url, account_user_id, driver_id, recorded_on);
)sql";

// Version 29: short track names.
constexpr std::string_view kScript29 = R"sql(
ALTER TABLE tracks ADD COLUMN short_name TEXT;
)sql";

// Version 30: sectors shared through the cloud.
constexpr std::string_view kScript30 = R"sql(
ALTER TABLE tracks ADD COLUMN shared_sectors TEXT;
)sql";

// Version 31: tyre details of a setup, and the tyre makes of an account.
constexpr std::string_view kScript31 = R"sql(
ALTER TABLE session_setups ADD COLUMN tire_type TEXT;
ALTER TABLE session_setups ADD COLUMN tire_sticker_color TEXT;

CREATE TABLE tire_makes (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  listed INTEGER NOT NULL,
  pending_chosen_at TEXT,
  PRIMARY KEY (base_url, account_user_id, name)
);
)sql";

// Version 32: the journal carries track-log entries; the track-day log itself.
constexpr std::string_view kScript32 = R"sql(
CREATE TABLE sync_journal_next (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  edit_id TEXT NOT NULL UNIQUE,
  session_id TEXT REFERENCES sessions (id) ON DELETE CASCADE,
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  evidence TEXT NOT NULL,
  base TEXT,
  delete_base TEXT,
  source TEXT NOT NULL CHECK (source IN ('edit', 'restore', 'migrated')),
  created_at TEXT NOT NULL,
  base_url TEXT,
  account_user_id TEXT,
  sent_evidence TEXT,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'retry_later')),
  last_error TEXT,
  sent_base_stamp TEXT,
  lap TEXT,
  CHECK ((base_url IS NULL) = (account_user_id IS NULL)),
  CHECK ((session_id IS NOT NULL) = (record_type IN ('session', 'lap'))),
  CHECK ((record_id IS NOT NULL) = (record_type IN ('driver', 'kart_profile', 'driver_weight', 'track_log_entry')))
);

INSERT INTO sync_journal_next
  (seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source,
   created_at, base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap)
SELECT seq, edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base, source,
       created_at, base_url, account_user_id, sent_evidence, state, last_error, sent_base_stamp, lap
FROM sync_journal ORDER BY seq;

UPDATE sqlite_sequence
SET seq = max(seq, (SELECT s.seq FROM sqlite_sequence s WHERE s.name = 'sync_journal'))
WHERE name = 'sync_journal_next' AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_journal_next', seq FROM sqlite_sequence
WHERE name = 'sync_journal' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_journal_next');

DROP INDEX IF EXISTS idx_sync_journal_session;
DROP INDEX IF EXISTS idx_sync_journal_record;
DROP TABLE sync_journal;
ALTER TABLE sync_journal_next RENAME TO sync_journal;

CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name);
CREATE INDEX idx_sync_journal_record ON sync_journal (base_url, account_user_id, record_type, record_id, group_name);

CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base,
  source, created_at ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal
WHEN OLD.base_url IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END;

CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal
WHEN OLD.sent_evidence IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END;

CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal
WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END;

CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END;

CREATE TABLE sync_local_stamps_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL
    CHECK (record_type IN ('session', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_key TEXT NOT NULL,
  group_name TEXT NOT NULL,
  edit_id TEXT NOT NULL,
  edit_time TEXT NOT NULL,
  sent_evidence TEXT,
  PRIMARY KEY (base_url, account_user_id, record_type, record_key, group_name)
);

INSERT INTO sync_local_stamps_next
  (rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time, sent_evidence)
SELECT rowid, base_url, account_user_id, record_type, record_key, group_name, edit_id, edit_time, sent_evidence
FROM sync_local_stamps ORDER BY rowid;

DROP TABLE sync_local_stamps;
ALTER TABLE sync_local_stamps_next RENAME TO sync_local_stamps;

CREATE TABLE sync_server_images_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT NOT NULL,
  session_cloud_id TEXT,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  stamp TEXT,
  record_revision INTEGER NOT NULL,
  stored_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, record_type, record_id, group_name),
  CHECK ((session_cloud_id IS NOT NULL) = (record_type IN ('session', 'lap')))
);

INSERT INTO sync_server_images_next
  (rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
   record_revision, stored_at)
SELECT rowid, base_url, account_user_id, record_type, record_id, session_cloud_id, group_name, value, stamp,
       record_revision, stored_at
FROM sync_server_images ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_server_images_session;
DROP TABLE sync_server_images;
ALTER TABLE sync_server_images_next RENAME TO sync_server_images;
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id);

CREATE TABLE sync_records_next (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT NOT NULL,
  record_revision INTEGER NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

INSERT INTO sync_records_next (rowid, base_url, account_user_id, record_type, record_id, record_revision)
SELECT rowid, base_url, account_user_id, record_type, record_id, record_revision FROM sync_records ORDER BY rowid;

DROP TABLE sync_records;
ALTER TABLE sync_records_next RENAME TO sync_records;

CREATE TABLE sync_conflicts_next (
  id TEXT PRIMARY KEY,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT,
  record_title TEXT,
  group_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  kept_value TEXT,
  kept_source TEXT CHECK (kept_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  kept_time TEXT,
  replaced_value TEXT NOT NULL,
  replaced_source TEXT NOT NULL CHECK (replaced_source IN ('this_mac', 'web', 'other_device', 'cloud')),
  replaced_time TEXT,
  lap_number INTEGER,
  reason TEXT,
  restore_edit_id TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  resolved_at TEXT
);

INSERT INTO sync_conflicts_next
  (rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
   kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
   restore_edit_id, created_at, resolved_at)
SELECT rowid, id, base_url, account_user_id, session_id, record_type, record_id, record_title, group_name, kind,
       kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number, reason,
       restore_edit_id, created_at, resolved_at
FROM sync_conflicts ORDER BY rowid;

DROP INDEX IF EXISTS idx_sync_conflicts_open;
DROP INDEX IF EXISTS idx_sync_conflicts_record;
DROP TABLE sync_conflicts;
ALTER TABLE sync_conflicts_next RENAME TO sync_conflicts;
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at);
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id);

CREATE TABLE sync_history_next (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  base_url TEXT,
  account_user_id TEXT,
  session_id TEXT NOT NULL,
  group_name TEXT NOT NULL,
  value TEXT NOT NULL,
  stamp TEXT,
  reason TEXT NOT NULL
    CHECK (reason IN ('local_edit', 'pull', 'lost', 'refused', 'replaced_remote', 'unmatched_lap')),
  edit_id TEXT,
  note TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  record_type TEXT NOT NULL DEFAULT 'session'
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT
);

INSERT INTO sync_history_next
  (id, base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, note, created_at,
   record_type, record_id)
SELECT id, base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, note, created_at,
       record_type, record_id
FROM sync_history ORDER BY id;

UPDATE sqlite_sequence
SET seq = max(seq, (SELECT s.seq FROM sqlite_sequence s WHERE s.name = 'sync_history'))
WHERE name = 'sync_history_next' AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_history');
INSERT INTO sqlite_sequence (name, seq)
SELECT 'sync_history_next', seq FROM sqlite_sequence
WHERE name = 'sync_history' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_history_next');

DROP INDEX IF EXISTS idx_sync_history_session;
DROP INDEX IF EXISTS idx_sync_history_record;
DROP TABLE sync_history;
ALTER TABLE sync_history_next RENAME TO sync_history;
CREATE INDEX idx_sync_history_session ON sync_history (session_id, group_name);
CREATE INDEX idx_sync_history_record ON sync_history (record_type, record_id, group_name);

CREATE TABLE track_log_entries (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  id TEXT NOT NULL,
  cloud_id TEXT,
  day TEXT NOT NULL,
  utc_offset_minutes INTEGER NOT NULL,
  way_in TEXT NOT NULL CHECK (way_in IN ('typed', 'photo', 'speech', 'import', 'mark')),
  read_by TEXT,
  entered_at TEXT NOT NULL,
  entered_device_id TEXT NOT NULL,
  picture_time TEXT,
  device_clock TEXT,
  clock_source TEXT NOT NULL DEFAULT 'phone',
  device_memory INTEGER,
  entered_by_name TEXT NOT NULL,
  entered_by_role TEXT NOT NULL CHECK (entered_by_role IN ('driver', 'mechanic', 'other')),
  read_values TEXT NOT NULL DEFAULT '[]',
  "values" TEXT NOT NULL DEFAULT '[]',
  person_time TEXT,
  spoken_time TEXT,
  person_driver_id TEXT,
  person_kart_profile_id TEXT,
  placed_by TEXT NOT NULL DEFAULT 'rule' CHECK (placed_by IN ('rule', 'person')),
  person_session_id TEXT,
  confirmed_at TEXT,
  confirmed_by_name TEXT,
  confirmed_by_role TEXT CHECK (confirmed_by_role IN ('driver', 'mechanic', 'other')),
  tag TEXT,
  note_for TEXT,
  deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),
  delete_applied_at TEXT,
  local_deleted_at TEXT,
  refused TEXT,
  refused_code TEXT,
  edit_refused TEXT,
  edit_refused_code TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (base_url, account_user_id, id)
);

CREATE UNIQUE INDEX idx_track_log_entries_scope_cloud_id ON track_log_entries (base_url, account_user_id, cloud_id);
CREATE INDEX idx_track_log_entries_scope_day ON track_log_entries (base_url, account_user_id, day);

CREATE TABLE track_log_tombstones (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('track_log_entry')),
  record_id TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  purged_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
);

CREATE TABLE track_log_late_changes (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  day TEXT NOT NULL,
  record_id TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, day, record_id)
);

CREATE TABLE track_log_route_outcomes (
  edit_id TEXT PRIMARY KEY,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_id TEXT NOT NULL,
  content_sha256 TEXT NOT NULL,
  status INTEGER NOT NULL,
  code TEXT,
  sentence TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE INDEX idx_track_log_route_outcomes_record ON track_log_route_outcomes (base_url, account_user_id, record_id);
)sql";

// Version 33: the state of a track's name and its place-name lookup.
constexpr std::string_view kScript33 = R"sql(
ALTER TABLE tracks ADD COLUMN name_state TEXT;
ALTER TABLE tracks ADD COLUMN osm_next_try_at TEXT;
ALTER TABLE tracks ADD COLUMN name_admin_set INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 34: drivers' age groups and guardian confirmations.
constexpr std::string_view kScript34 = R"sql(
ALTER TABLE drivers ADD COLUMN age_group TEXT;
ALTER TABLE drivers ADD COLUMN age_group_answered_at TEXT;
ALTER TABLE drivers ADD COLUMN age_group_answered_by TEXT;
ALTER TABLE drivers ADD COLUMN guardian_confirmed_at TEXT;
ALTER TABLE drivers ADD COLUMN guardian_confirmed_by TEXT;
)sql";

// Version 35: session labels.
constexpr std::string_view kScript35 = R"sql(
ALTER TABLE sessions ADD COLUMN label TEXT;
)sql";

// Version 36: the dashboard's roster as it was last made in full, with the mark of the kept
// values' counter it was made at (kept_values.hpp), so that a start reads it rather than working it
// out again; `form` numbers the form of its bytes.
constexpr std::string_view kScript36 = R"sql(
CREATE TABLE kept_roster_made (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  form INTEGER NOT NULL,
  changes INTEGER NOT NULL,
  added_rowid INTEGER NOT NULL,
  roster BLOB NOT NULL
);
)sql";

// Position decides the version: the script of version n stands at index n - 1, so a new script
// goes at the end and kSchemaVersion rises with it. More entries than kSchemaVersion do not
// compile, but fewer do, and leave empty scripts at the end. The order cannot change, since later
// scripts read what earlier ones added. Script 15, for example, fills the journal from
// gps_offset_updated_at (script 9), sync_offset_source (script 12) and class_sync_pending (script
// 14), and script 26 copies the journal columns sent_base_stamp (script 21) and lap (script 23).
constexpr std::array<std::string_view, kSchemaVersion> kScripts = {
    kScript1,  kScript2,  kScript3,  kScript4,  kScript5,  kScript6,  kScript7,  kScript8,  kScript9,
    kScript10, kScript11, kScript12, kScript13, kScript14, kScript15, kScript16, kScript17, kScript18,
    kScript19, kScript20, kScript21, kScript22, kScript23, kScript24, kScript25, kScript26, kScript27,
    kScript28, kScript29, kScript30, kScript31, kScript32, kScript33, kScript34, kScript35, kScript36,
};

}  // namespace

// Versions count from 1, so 1 gives the script that creates the first tables and kSchemaVersion
// gives the newest one. The result holds only the step from the version before, not the whole
// schema: a new database needs every script from 1 upwards, and one at version 30 starts with
// script 31. The view points at a string literal, so it stays valid for the whole run of the
// program and the caller frees nothing. One script can hold many statements, and nothing in its
// text opens or commits a transaction, so that is left to whoever runs it.
std::string_view schema_script(std::uint32_t version) {
  // Both ends have to be checked before the lookup, because operator[] of std::array does not
  // check its index. Zero matters most: the type is unsigned, so 0 - 1 would wrap round to
  // 4294967295 rather than become negative. A negative number passed by a caller arrives here as a
  // very large one and is refused by the upper limit.
  if (version < 1 || version > kSchemaVersion) {
    // A version outside the range raises an exception instead of returning an empty view, which a
    // caller could run as a script that does nothing and then take the step as done. The message
    // carries the number asked for, for example "no schema script for version 0".
    throw std::out_of_range("no schema script for version " + std::to_string(version));
  }
  // The subtraction turns the version into an index: version 1 reads index 0 and version 11, the
  // gates script, reads index 10. The view is returned by value, which copies only a pointer and a
  // length, not the SQL text.
  return kScripts[version - 1];
}

// Returns the CREATE TABLE statement exactly as script 11 runs it, since both come from one macro;
// a change to the macro therefore changes the script and the text compared against together. The
// text has no closing semicolon, which matches the way SQLite keeps a statement in its schema
// table. The line breaks and the double spaces are part of it, so a comparison with a stored
// statement has to go by tokens if the spacing may differ.
std::string_view gates_table_sql() { return CORVALE_GATES_TABLE; }

// The index is a statement of its own, separate from the table's, so that each can be compared or
// run alone; a caller that runs both must run the table's first. As with the table, the text is
// the one script 11 uses, without the semicolon, and the view stays valid for the whole run of the
// program.
std::string_view gates_index_sql() { return CORVALE_GATES_INDEX; }

}  // namespace corvale_core::library
