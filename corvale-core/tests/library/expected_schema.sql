-- index idx_alignments_session on alignments
CREATE INDEX idx_alignments_session ON alignments (session_id, confirmed_at)

-- index idx_device_assignments_serial on device_assignments
CREATE INDEX idx_device_assignments_serial ON device_assignments (device_kind, device_serial, valid_from)

-- index idx_driver_weight_readings_driver_date on driver_weight_readings
CREATE UNIQUE INDEX idx_driver_weight_readings_driver_date
  ON driver_weight_readings (base_url, account_user_id, driver_id, recorded_on)

-- index idx_driver_weight_readings_scope_cloud_id on driver_weight_readings
CREATE UNIQUE INDEX idx_driver_weight_readings_scope_cloud_id
  ON driver_weight_readings (base_url, account_user_id, cloud_id)

-- index idx_drivers_archived_name on drivers
CREATE INDEX idx_drivers_archived_name ON drivers (base_url, account_user_id, name, id) WHERE archived = 1

-- index idx_drivers_cloud_id on drivers
CREATE INDEX idx_drivers_cloud_id ON drivers (cloud_id)

-- index idx_drivers_id on drivers
CREATE INDEX idx_drivers_id ON drivers (id)

-- index idx_drivers_listed_name on drivers
CREATE INDEX idx_drivers_listed_name ON drivers (base_url, account_user_id, name, id) WHERE listed = 1 AND refused IS NULL

-- index idx_drivers_name on drivers
CREATE INDEX idx_drivers_name ON drivers (name)

-- index idx_drivers_scope_cloud_id on drivers
CREATE UNIQUE INDEX idx_drivers_scope_cloud_id ON drivers (base_url, account_user_id, cloud_id)

-- index idx_gates_track on gates
CREATE INDEX idx_gates_track ON gates (track_id)

-- index idx_kart_profiles_cloud_id on kart_profiles
CREATE INDEX idx_kart_profiles_cloud_id ON kart_profiles (cloud_id)

-- index idx_kart_profiles_id on kart_profiles
CREATE INDEX idx_kart_profiles_id ON kart_profiles (id)

-- index idx_kart_profiles_scope_cloud_id on kart_profiles
CREATE UNIQUE INDEX idx_kart_profiles_scope_cloud_id ON kart_profiles (base_url, account_user_id, cloud_id)

-- index idx_laps_session_best on laps
CREATE INDEX idx_laps_session_best ON laps (session_id, lap_type, is_valid, lap_time_ms)

-- index idx_laps_session_id on laps
CREATE INDEX idx_laps_session_id ON laps (session_id)

-- index idx_line_proposals_sync on line_proposals
CREATE INDEX idx_line_proposals_sync ON line_proposals (sync_state, created_at)

-- index idx_people_aliases_alias on people_aliases
CREATE INDEX idx_people_aliases_alias ON people_aliases (record_type, alias_id)

-- index idx_people_aliases_id on people_aliases
CREATE INDEX idx_people_aliases_id ON people_aliases (base_url, account_user_id, record_type, id)

-- index idx_recordings_recorded_at on recordings
CREATE INDEX idx_recordings_recorded_at ON recordings (recorded_at)

-- index idx_sessions_cloud_id on sessions
CREATE INDEX idx_sessions_cloud_id ON sessions (cloud_id)

-- index idx_sessions_date on sessions
CREATE INDEX idx_sessions_date ON sessions (session_date)

-- index idx_sessions_device_day on sessions
CREATE INDEX idx_sessions_device_day ON sessions (device_id, (CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.date') END))

-- index idx_sessions_driver on sessions
CREATE INDEX idx_sessions_driver ON sessions (driver_id)

-- index idx_sessions_file_hash on sessions
CREATE UNIQUE INDEX idx_sessions_file_hash ON sessions (file_hash) WHERE deleted_at IS NULL

-- index idx_sessions_file_path on sessions
CREATE INDEX idx_sessions_file_path ON sessions (file_path)

-- index idx_sessions_list_created on sessions
CREATE INDEX idx_sessions_list_created ON sessions (created_at, id)

-- index idx_sessions_list_day on sessions
CREATE INDEX idx_sessions_list_day ON sessions (substr(session_date, 1, 10) DESC, created_at DESC, id)

-- index idx_sessions_list_track on sessions
CREATE INDEX idx_sessions_list_track ON sessions (track_id, deleted_at, archived_at, (CASE WHEN substr(session_date, 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND substr(session_date, 6, 2) BETWEEN '01' AND '12' AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END THEN 1 ELSE 0 END), weather, substr(session_date, 1, 10) DESC, created_at DESC, id)

-- index idx_sessions_live on sessions
CREATE INDEX idx_sessions_live ON sessions (deleted_at, archived_at, (CASE WHEN substr(session_date, 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND substr(session_date, 6, 2) BETWEEN '01' AND '12' AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END THEN 1 ELSE 0 END), driver_id, weather, session_date, id)

-- index idx_sessions_live_driver on sessions
CREATE INDEX idx_sessions_live_driver ON sessions (deleted_at, driver_id)

-- index idx_sessions_live_driver_created on sessions
CREATE INDEX idx_sessions_live_driver_created ON sessions (deleted_at, driver_id, created_at DESC, id)

-- index idx_sessions_live_pilot on sessions
CREATE INDEX idx_sessions_live_pilot ON sessions (deleted_at, pilot)

-- index idx_sessions_live_pilot_start on sessions
CREATE INDEX idx_sessions_live_pilot_start ON sessions (deleted_at, pilot, (CASE WHEN gps_start_utc IS NULL THEN CASE WHEN session_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN CASE WHEN substr(session_date, 1, 1) = '0' THEN NULL WHEN substr(session_date, 6, 2) BETWEEN '01' AND '12' AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END THEN unixepoch(session_date) * 1000 ELSE -9000000000000000000 END ELSE -9000000000000000000 END WHEN gps_start_utc GLOB '[1-8][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*Z' AND (length(gps_start_utc) = 20 OR (substr(gps_start_utc, 20, 1) = '.' AND length(gps_start_utc) >= 22 AND substr(gps_start_utc, 21, max(length(gps_start_utc) - 21, 0)) NOT GLOB '*[^0-9]*')) AND (sync_offset_ms IS NULL OR (typeof(sync_offset_ms) = 'integer' AND sync_offset_ms BETWEEN -30000000000000 AND 30000000000000)) THEN CASE WHEN substr(gps_start_utc, 6, 2) BETWEEN '01' AND '12' AND substr(gps_start_utc, 9, 2) BETWEEN '01' AND CASE substr(gps_start_utc, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END AND substr(gps_start_utc, 12, 2) <= '23' AND substr(gps_start_utc, 15, 2) <= '59' AND substr(gps_start_utc, 18, 2) <= '59' THEN unixepoch(substr(gps_start_utc, 1, 19)) * 1000 + CAST(substr(substr(gps_start_utc, 21, max(length(gps_start_utc) - 21, 0)) || '000', 1, 3) AS INTEGER) + COALESCE(sync_offset_ms, 0) END END))

-- index idx_sessions_live_racer on sessions
CREATE INDEX idx_sessions_live_racer ON sessions (deleted_at, (CASE WHEN json_valid(metadata) AND json_type(metadata, '$.racer') = 'text' THEN json_extract(metadata, '$.racer') END))

-- index idx_sessions_live_start on sessions
CREATE INDEX idx_sessions_live_start ON sessions (deleted_at, (CASE WHEN gps_start_utc IS NULL THEN CASE WHEN session_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN CASE WHEN substr(session_date, 1, 1) = '0' THEN NULL WHEN substr(session_date, 6, 2) BETWEEN '01' AND '12' AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END THEN unixepoch(session_date) * 1000 ELSE -9000000000000000000 END ELSE -9000000000000000000 END WHEN gps_start_utc GLOB '[1-8][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*Z' AND (length(gps_start_utc) = 20 OR (substr(gps_start_utc, 20, 1) = '.' AND length(gps_start_utc) >= 22 AND substr(gps_start_utc, 21, max(length(gps_start_utc) - 21, 0)) NOT GLOB '*[^0-9]*')) AND (sync_offset_ms IS NULL OR (typeof(sync_offset_ms) = 'integer' AND sync_offset_ms BETWEEN -30000000000000 AND 30000000000000)) THEN CASE WHEN substr(gps_start_utc, 6, 2) BETWEEN '01' AND '12' AND substr(gps_start_utc, 9, 2) BETWEEN '01' AND CASE substr(gps_start_utc, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(gps_start_utc, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END AND substr(gps_start_utc, 12, 2) <= '23' AND substr(gps_start_utc, 15, 2) <= '59' AND substr(gps_start_utc, 18, 2) <= '59' THEN unixepoch(substr(gps_start_utc, 1, 19)) * 1000 + CAST(substr(substr(gps_start_utc, 21, max(length(gps_start_utc) - 21, 0)) || '000', 1, 3) AS INTEGER) + COALESCE(sync_offset_ms, 0) END END), created_at)

-- index idx_sessions_live_state_weather on sessions
CREATE INDEX idx_sessions_live_state_weather ON sessions (deleted_at, archived_at, (CASE WHEN substr(session_date, 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND substr(session_date, 6, 2) BETWEEN '01' AND '12' AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END THEN 1 ELSE 0 END), weather, session_date)

-- index idx_sessions_live_sync_state on sessions
CREATE INDEX idx_sessions_live_sync_state ON sessions (sync_state) WHERE deleted_at IS NULL

-- index idx_sessions_live_vehicle on sessions
CREATE INDEX idx_sessions_live_vehicle ON sessions (deleted_at, kart_profile_id, (CASE WHEN json_valid(metadata) AND json_type(metadata, '$.vehicle') = 'text' THEN json_extract(metadata, '$.vehicle') END))

-- index idx_sessions_live_vehicle_created on sessions
CREATE INDEX idx_sessions_live_vehicle_created ON sessions (deleted_at, kart_profile_id, (CASE WHEN json_valid(metadata) AND json_type(metadata, '$.vehicle') = 'text' THEN json_extract(metadata, '$.vehicle') END), created_at DESC, id)

-- index idx_sessions_live_weather on sessions
CREATE INDEX idx_sessions_live_weather ON sessions (deleted_at, weather, created_at DESC, id)

-- index idx_sessions_pilot on sessions
CREATE INDEX idx_sessions_pilot ON sessions (pilot, created_at)

-- index idx_sessions_sync_state on sessions
CREATE INDEX idx_sessions_sync_state ON sessions (sync_state)

-- index idx_sessions_track_day on sessions
CREATE INDEX idx_sessions_track_day ON sessions (track_id, (CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.date') END))

-- index idx_sessions_track_id on sessions
CREATE INDEX idx_sessions_track_id ON sessions (track_id)

-- index idx_sessions_track_live on sessions
CREATE INDEX idx_sessions_track_live ON sessions (track_id, deleted_at, session_date)

-- index idx_sessions_track_other_form on sessions
CREATE INDEX idx_sessions_track_other_form ON sessions (track_id) WHERE (length(track_id) <> 36 OR track_id <> lower(track_id))

-- index idx_sessions_track_shown on sessions
CREATE INDEX idx_sessions_track_shown ON sessions (track_id, deleted_at, archived_at, session_date)

-- index idx_sync_acked_edits_passed on sync_acked_edits
CREATE INDEX idx_sync_acked_edits_passed ON sync_acked_edits (passed_at) WHERE passed_at IS NOT NULL

-- index idx_sync_acked_edits_session on sync_acked_edits
CREATE INDEX idx_sync_acked_edits_session ON sync_acked_edits (base_url, account_user_id, session_cloud_id)

-- index idx_sync_conflicts_open on sync_conflicts
CREATE INDEX idx_sync_conflicts_open ON sync_conflicts (resolved_at, created_at)

-- index idx_sync_conflicts_record on sync_conflicts
CREATE INDEX idx_sync_conflicts_record ON sync_conflicts (record_type, record_id)

-- index idx_sync_history_record on sync_history
CREATE INDEX idx_sync_history_record ON sync_history (record_type, record_id, group_name)

-- index idx_sync_history_session on sync_history
CREATE INDEX idx_sync_history_session ON sync_history (session_id, group_name)

-- index idx_sync_journal_record on sync_journal
CREATE INDEX idx_sync_journal_record ON sync_journal (base_url, account_user_id, record_type, record_id, group_name)

-- index idx_sync_journal_session on sync_journal
CREATE INDEX idx_sync_journal_session ON sync_journal (session_id, group_name)

-- index idx_sync_lap_keys_session on sync_lap_keys
CREATE INDEX idx_sync_lap_keys_session ON sync_lap_keys (base_url, account_user_id, session_cloud_id)

-- index idx_sync_records_record on sync_records
CREATE INDEX idx_sync_records_record ON sync_records (record_type, record_id)

-- index idx_sync_server_images_session on sync_server_images
CREATE INDEX idx_sync_server_images_session ON sync_server_images (base_url, account_user_id, session_cloud_id)

-- index idx_track_log_entries_scope_cloud_id on track_log_entries
CREATE UNIQUE INDEX idx_track_log_entries_scope_cloud_id ON track_log_entries (base_url, account_user_id, cloud_id)

-- index idx_track_log_entries_scope_day on track_log_entries
CREATE INDEX idx_track_log_entries_scope_day ON track_log_entries (base_url, account_user_id, day)

-- index idx_track_log_route_outcomes_record on track_log_route_outcomes
CREATE INDEX idx_track_log_route_outcomes_record ON track_log_route_outcomes (base_url, account_user_id, record_id)

-- index idx_track_neighbour_parents_track on track_neighbour_parents
CREATE INDEX idx_track_neighbour_parents_track ON track_neighbour_parents (track_id)

-- index sqlite_autoindex_alignments_1 on alignments


-- index sqlite_autoindex_alignments_2 on alignments


-- index sqlite_autoindex_device_assignments_1 on device_assignments


-- index sqlite_autoindex_driver_weight_readings_1 on driver_weight_readings


-- index sqlite_autoindex_drivers_1 on drivers


-- index sqlite_autoindex_gates_1 on gates


-- index sqlite_autoindex_kart_profiles_1 on kart_profiles


-- index sqlite_autoindex_kept_chart_choices_1 on kept_chart_choices


-- index sqlite_autoindex_lap_telemetry_1 on lap_telemetry


-- index sqlite_autoindex_laps_1 on laps


-- index sqlite_autoindex_line_correction_drafts_1 on line_correction_drafts


-- index sqlite_autoindex_line_proposals_1 on line_proposals


-- index sqlite_autoindex_line_proposals_2 on line_proposals


-- index sqlite_autoindex_people_aliases_1 on people_aliases


-- index sqlite_autoindex_recording_chapters_1 on recording_chapters


-- index sqlite_autoindex_recording_chapters_2 on recording_chapters


-- index sqlite_autoindex_recording_chapters_3 on recording_chapters


-- index sqlite_autoindex_recordings_1 on recordings


-- index sqlite_autoindex_session_channels_1 on session_channels


-- index sqlite_autoindex_session_sectors_1 on session_sectors


-- index sqlite_autoindex_session_setups_1 on session_setups


-- index sqlite_autoindex_session_weather_1 on session_weather


-- index sqlite_autoindex_session_weather_pull_state_1 on session_weather_pull_state


-- index sqlite_autoindex_sessions_1 on sessions


-- index sqlite_autoindex_settings_1 on settings


-- index sqlite_autoindex_setup_field_definitions_1 on setup_field_definitions


-- index sqlite_autoindex_sync_acked_edits_1 on sync_acked_edits


-- index sqlite_autoindex_sync_aliases_1 on sync_aliases


-- index sqlite_autoindex_sync_clock_measurements_1 on sync_clock_measurements


-- index sqlite_autoindex_sync_conflicts_1 on sync_conflicts


-- index sqlite_autoindex_sync_journal_1 on sync_journal


-- index sqlite_autoindex_sync_lap_keys_1 on sync_lap_keys


-- index sqlite_autoindex_sync_local_stamps_1 on sync_local_stamps


-- index sqlite_autoindex_sync_pull_state_1 on sync_pull_state


-- index sqlite_autoindex_sync_records_1 on sync_records


-- index sqlite_autoindex_sync_server_images_1 on sync_server_images


-- index sqlite_autoindex_telemetry_channels_1 on telemetry_channels


-- index sqlite_autoindex_tire_makes_1 on tire_makes


-- index sqlite_autoindex_track_cloud_links_1 on track_cloud_links


-- index sqlite_autoindex_track_log_entries_1 on track_log_entries


-- index sqlite_autoindex_track_log_late_changes_1 on track_log_late_changes


-- index sqlite_autoindex_track_log_route_outcomes_1 on track_log_route_outcomes


-- index sqlite_autoindex_track_log_tombstones_1 on track_log_tombstones


-- index sqlite_autoindex_track_neighbour_parents_1 on track_neighbour_parents


-- index sqlite_autoindex_track_view_prefs_1 on track_view_prefs


-- index sqlite_autoindex_tracks_1 on tracks


-- index sqlite_autoindex_trims_1 on trims


-- table alignments on alignments
CREATE TABLE "alignments" (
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
)

-- table device_assignments on device_assignments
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
)

-- table driver_weight_readings on driver_weight_readings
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
)

-- table drivers on drivers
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
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), nationalities TEXT NOT NULL DEFAULT '[]', license_type TEXT, date_of_birth TEXT, height_cm INTEGER, photo_url TEXT, bio TEXT, created_at TEXT, refused TEXT, age_group TEXT, age_group_answered_at TEXT, age_group_answered_by TEXT, guardian_confirmed_at TEXT, guardian_confirmed_by TEXT,
  PRIMARY KEY (base_url, account_user_id, id)
)

-- table gates on gates
CREATE TABLE gates (
  id TEXT PRIMARY KEY,
  track_id TEXT NOT NULL,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  lat REAL NOT NULL CHECK (lat BETWEEN -90 AND 90),
  lon REAL NOT NULL CHECK (lon BETWEEN -180 AND 180),
  heading_deg REAL NOT NULL CHECK (heading_deg >= 0 AND heading_deg < 360),
  width_m REAL NOT NULL CHECK (width_m >= 1 AND width_m <= 200),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
)

-- table kart_profiles on kart_profiles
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
  downloaded_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), tires TEXT, notes TEXT, engine_make TEXT, engine_model TEXT, engine_serial TEXT, chassis_make TEXT, chassis_model TEXT, chassis_year INTEGER, chassis_serial TEXT, created_at TEXT, refused TEXT, deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (base_url, account_user_id, id)
)

-- table kept_chart_choices on kept_chart_choices
CREATE TABLE kept_chart_choices (session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE, all_laps INTEGER NOT NULL, laps TEXT NOT NULL, series INTEGER NOT NULL, chosen_by INTEGER NOT NULL, positions BLOB NOT NULL, PRIMARY KEY (session_id, all_laps))

-- table kept_driver_name_moves on kept_driver_name_moves
CREATE TABLE kept_driver_name_moves (seq INTEGER PRIMARY KEY, pilot TEXT, driver TEXT, removed_rowid INTEGER)

-- table kept_roster_made on kept_roster_made
CREATE TABLE kept_roster_made (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  form INTEGER NOT NULL,
  changes INTEGER NOT NULL,
  added_rowid INTEGER NOT NULL,
  roster BLOB NOT NULL
)

-- table kept_roster_moves on kept_roster_moves
CREATE TABLE kept_roster_moves (seq INTEGER PRIMARY KEY, pilot TEXT, removed_rowid INTEGER)

-- table kept_track_figure_moves on kept_track_figure_moves
CREATE TABLE kept_track_figure_moves (seq INTEGER PRIMARY KEY, track_id TEXT, removed_from TEXT, removed_rowid INTEGER)

-- table kept_value_changes on kept_value_changes
CREATE TABLE kept_value_changes (value TEXT PRIMARY KEY NOT NULL, changes INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID

-- table lap_telemetry on lap_telemetry
CREATE TABLE lap_telemetry (
  lap_id TEXT NOT NULL REFERENCES laps (id) ON DELETE RESTRICT,
  channel_id INTEGER NOT NULL REFERENCES telemetry_channels (id),
  n_samples INTEGER NOT NULL,
  values_f4 BLOB,
  values_f8 BLOB,
  PRIMARY KEY (lap_id, channel_id),
  CHECK ((values_f4 IS NULL) <> (values_f8 IS NULL))
)

-- table laps on laps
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
, gps_offset_lat REAL, gps_offset_lon REAL, gps_offset_updated_at TEXT)

-- table line_correction_drafts on line_correction_drafts
CREATE TABLE "line_correction_drafts" (
  recording_id TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  draft TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (recording_id, session_id)
)

-- table line_proposals on line_proposals
CREATE TABLE "line_proposals" (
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
)

-- table people_aliases on people_aliases
CREATE TABLE people_aliases (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('driver', 'kart_profile', 'driver_weight')),
  alias_id TEXT NOT NULL,
  id TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, alias_id)
)

-- table recording_chapters on recording_chapters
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
)

-- table recordings on recordings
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
)

-- table session_channels on session_channels
CREATE TABLE session_channels (
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  channel_key TEXT NOT NULL,
  original_name TEXT,
  unit TEXT,
  PRIMARY KEY (session_id, channel_key)
)

-- table session_sectors on session_sectors
CREATE TABLE session_sectors (
  session_id TEXT PRIMARY KEY REFERENCES sessions (id) ON DELETE CASCADE,
  boundaries TEXT NOT NULL,
  sector_count INTEGER NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('auto', 'cloud')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
)

-- table session_setups on session_setups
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
, tire_type TEXT, tire_sticker_color TEXT)

-- table session_weather on session_weather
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
)

-- table session_weather_pull_state on session_weather_pull_state
CREATE TABLE session_weather_pull_state (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  horizon TEXT NOT NULL,
  pulled_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id)
)

-- table sessions on sessions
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
, gps_offset_lat REAL, gps_offset_lon REAL, gps_offset_updated_at TEXT, sync_offset_source TEXT, sync_offset_updated_at TEXT, sync_offset_confidence REAL, sync_offset_evidence TEXT, class TEXT, class_updated_at TEXT, class_sync_pending INTEGER NOT NULL DEFAULT 0, class_sync_error TEXT, label TEXT)

-- table settings on settings
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
)

-- table setup_field_definitions on setup_field_definitions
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
)

-- table sqlite_sequence on sqlite_sequence
CREATE TABLE sqlite_sequence(name,seq)

-- table sync_acked_edits on sync_acked_edits
CREATE TABLE sync_acked_edits (
  edit_id TEXT PRIMARY KEY,
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  record_revision INTEGER,
  acked_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
, passed_at TEXT)

-- table sync_aliases on sync_aliases
CREATE TABLE sync_aliases (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  session_cloud_id TEXT NOT NULL,
  alias_of TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, session_cloud_id)
)

-- table sync_clock_measurements on sync_clock_measurements
CREATE TABLE sync_clock_measurements (
  boot_id TEXT PRIMARY KEY,
  server_ms INTEGER NOT NULL,
  wall_ms INTEGER NOT NULL,
  monotonic_ms INTEGER,
  measured_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
)

-- table sync_conflicts on sync_conflicts
CREATE TABLE "sync_conflicts" (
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
)

-- table sync_history on sync_history
CREATE TABLE "sync_history" (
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
)

-- table sync_journal on sync_journal
CREATE TABLE "sync_journal" (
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
)

-- table sync_lap_keys on sync_lap_keys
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
)

-- table sync_local_stamps on sync_local_stamps
CREATE TABLE "sync_local_stamps" (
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
)

-- table sync_pull_state on sync_pull_state
CREATE TABLE sync_pull_state (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  horizon TEXT NOT NULL,
  pulled_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id)
)

-- table sync_records on sync_records
CREATE TABLE "sync_records" (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL
    CHECK (record_type IN ('session', 'lap', 'driver', 'kart_profile', 'driver_weight', 'track_log_entry')),
  record_id TEXT NOT NULL,
  record_revision INTEGER NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
)

-- table sync_server_images on sync_server_images
CREATE TABLE "sync_server_images" (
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
)

-- table telemetry_channels on telemetry_channels
CREATE TABLE telemetry_channels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  precision_class TEXT NOT NULL DEFAULT 'f4' CHECK (precision_class IN ('f4', 'f8')),
  provenance TEXT CHECK (provenance IN ('measured', 'gps_derived', 'estimated'))
)

-- table tire_makes on tire_makes
CREATE TABLE tire_makes (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  listed INTEGER NOT NULL,
  pending_chosen_at TEXT,
  PRIMARY KEY (base_url, account_user_id, name)
)

-- table track_cloud_links on track_cloud_links
CREATE TABLE track_cloud_links (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  local_track_id TEXT NOT NULL REFERENCES tracks (id) ON DELETE CASCADE,
  cloud_track_id TEXT NOT NULL,
  verified_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, local_track_id)
)

-- table track_log_entries on track_log_entries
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
)

-- table track_log_late_changes on track_log_late_changes
CREATE TABLE track_log_late_changes (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  day TEXT NOT NULL,
  record_id TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, day, record_id)
)

-- table track_log_route_outcomes on track_log_route_outcomes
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
)

-- table track_log_tombstones on track_log_tombstones
CREATE TABLE track_log_tombstones (
  base_url TEXT NOT NULL,
  account_user_id TEXT NOT NULL,
  record_type TEXT NOT NULL CHECK (record_type IN ('track_log_entry')),
  record_id TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  purged_at TEXT NOT NULL,
  PRIMARY KEY (base_url, account_user_id, record_type, record_id)
)

-- table track_neighbour_parents on track_neighbour_parents
CREATE TABLE track_neighbour_parents (
  parent_id TEXT NOT NULL,
  track_id TEXT NOT NULL,
  PRIMARY KEY (parent_id, track_id)
)

-- table track_view_prefs on track_view_prefs
CREATE TABLE track_view_prefs (
  track_id TEXT PRIMARY KEY,
  rotation_deg REAL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
)

-- table tracks on tracks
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
  fetched_at TEXT, gps_shift_lat REAL, gps_shift_lon REAL, footprint_state TEXT CHECK (footprint_state IN ('seeded', 'several_layouts', 'not_enough')), footprint_points TEXT, footprint_lap_m REAL, footprint_radius_m REAL, footprint_sessions INTEGER, footprint_single_device INTEGER, alias_of TEXT, listed_pass TEXT, listed_as TEXT CHECK (listed_as IN ('mine', 'neighbour')), short_name TEXT, shared_sectors TEXT, name_state TEXT, osm_next_try_at TEXT, name_admin_set INTEGER NOT NULL DEFAULT 0,
  CHECK ((start_finish_lat IS NULL AND start_finish_lon IS NULL
          AND start_finish_heading_deg IS NULL AND start_finish_width_m IS NULL)
      OR (start_finish_lat IS NOT NULL AND start_finish_lon IS NOT NULL
          AND start_finish_heading_deg IS NOT NULL AND start_finish_width_m IS NOT NULL))
)

-- table trims on trims
CREATE TABLE trims (
  recording_id TEXT PRIMARY KEY REFERENCES recordings (id) ON DELETE CASCADE,
  trim_start_s REAL NOT NULL,
  trim_end_s REAL NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
)

-- trigger kept_chart_choices_lap_telemetry_delete on lap_telemetry
CREATE TRIGGER kept_chart_choices_lap_telemetry_delete AFTER DELETE ON lap_telemetry BEGIN DELETE FROM kept_chart_choices WHERE session_id = (SELECT session_id FROM laps WHERE id = OLD.lap_id); END

-- trigger kept_chart_choices_lap_telemetry_update on lap_telemetry
CREATE TRIGGER kept_chart_choices_lap_telemetry_update AFTER UPDATE ON lap_telemetry BEGIN DELETE FROM kept_chart_choices WHERE session_id IN (SELECT session_id FROM laps WHERE id IN (OLD.lap_id, NEW.lap_id)); END

-- trigger kept_chart_choices_telemetry_channels_delete on telemetry_channels
CREATE TRIGGER kept_chart_choices_telemetry_channels_delete AFTER DELETE ON telemetry_channels BEGIN DELETE FROM kept_chart_choices; END

-- trigger kept_chart_choices_telemetry_channels_update on telemetry_channels
CREATE TRIGGER kept_chart_choices_telemetry_channels_update AFTER UPDATE OF id, key, precision_class ON telemetry_channels BEGIN DELETE FROM kept_chart_choices; END

-- trigger kept_chart_samples_lap_telemetry_delete on lap_telemetry
CREATE TRIGGER kept_chart_samples_lap_telemetry_delete AFTER DELETE ON lap_telemetry BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'; END

-- trigger kept_chart_samples_lap_telemetry_update on lap_telemetry
CREATE TRIGGER kept_chart_samples_lap_telemetry_update AFTER UPDATE OF lap_id, channel_id, n_samples, values_f4, values_f8 ON lap_telemetry WHEN (OLD.lap_id IS NOT NEW.lap_id OR OLD.channel_id IS NOT NEW.channel_id OR OLD.n_samples IS NOT NEW.n_samples OR OLD.values_f4 IS NOT NEW.values_f4 OR OLD.values_f8 IS NOT NEW.values_f8) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'; END

-- trigger kept_chart_samples_telemetry_channels_delete on telemetry_channels
CREATE TRIGGER kept_chart_samples_telemetry_channels_delete AFTER DELETE ON telemetry_channels BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'; END

-- trigger kept_chart_samples_telemetry_channels_insert on telemetry_channels
CREATE TRIGGER kept_chart_samples_telemetry_channels_insert AFTER INSERT ON telemetry_channels BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'; END

-- trigger kept_chart_samples_telemetry_channels_update on telemetry_channels
CREATE TRIGGER kept_chart_samples_telemetry_channels_update AFTER UPDATE OF id, key, precision_class ON telemetry_channels WHEN (OLD.id IS NOT NEW.id OR OLD.key IS NOT NEW.key OR OLD.precision_class IS NOT NEW.precision_class) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'; END

-- trigger kept_driver_names_drivers_delete on drivers
CREATE TRIGGER kept_driver_names_drivers_delete AFTER DELETE ON drivers WHEN ((OLD.listed = 1 AND OLD.refused IS NULL) OR EXISTS (SELECT 1 FROM sessions WHERE driver_id = OLD.id)) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; INSERT OR REPLACE INTO kept_driver_name_moves (seq, pilot, driver, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names'), NULL, OLD.name, NULL); DELETE FROM kept_driver_name_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'driver_names') - 4096); END

-- trigger kept_driver_names_drivers_insert on drivers
CREATE TRIGGER kept_driver_names_drivers_insert AFTER INSERT ON drivers WHEN ((NEW.listed = 1 AND NEW.refused IS NULL) OR EXISTS (SELECT 1 FROM sessions WHERE driver_id = NEW.id)) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; INSERT OR REPLACE INTO kept_driver_name_moves (seq, pilot, driver, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names'), NULL, NEW.name, NULL); DELETE FROM kept_driver_name_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'driver_names') - 4096); END

-- trigger kept_driver_names_drivers_update on drivers
CREATE TRIGGER kept_driver_names_drivers_update AFTER UPDATE OF id, name, short_name, base_url, account_user_id, listed, refused ON drivers WHEN (((OLD.listed = 1 AND OLD.refused IS NULL) OR EXISTS (SELECT 1 FROM sessions WHERE driver_id = OLD.id)) OR ((NEW.listed = 1 AND NEW.refused IS NULL) OR EXISTS (SELECT 1 FROM sessions WHERE driver_id = NEW.id))) AND (OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.short_name IS NOT NEW.short_name OR OLD.base_url IS NOT NEW.base_url OR OLD.account_user_id IS NOT NEW.account_user_id OR OLD.listed IS NOT NEW.listed OR OLD.refused IS NOT NEW.refused) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; INSERT OR REPLACE INTO kept_driver_name_moves (seq, pilot, driver, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names'), NULL, OLD.name, NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names') + 1, NULL, NEW.name, NULL); DELETE FROM kept_driver_name_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'driver_names') - 4096); END

-- trigger kept_driver_names_sessions_delete on sessions
CREATE TRIGGER kept_driver_names_sessions_delete AFTER DELETE ON sessions BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; INSERT OR REPLACE INTO kept_driver_name_moves (seq, pilot, driver, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names'), OLD.pilot, (SELECT name FROM drivers WHERE id = OLD.driver_id), OLD.rowid); DELETE FROM kept_driver_name_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'driver_names') - 4096); END

-- trigger kept_driver_names_sessions_update on sessions
CREATE TRIGGER kept_driver_names_sessions_update AFTER UPDATE OF driver_id, pilot, created_at ON sessions WHEN (OLD.driver_id IS NOT NEW.driver_id OR OLD.pilot IS NOT NEW.pilot OR OLD.created_at IS NOT NEW.created_at) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; INSERT OR REPLACE INTO kept_driver_name_moves (seq, pilot, driver, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names'), OLD.pilot, (SELECT name FROM drivers WHERE id = OLD.driver_id), NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'driver_names') + 1, NEW.pilot, (SELECT name FROM drivers WHERE id = NEW.driver_id), NULL); DELETE FROM kept_driver_name_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'driver_names') - 4096); END

-- trigger kept_driver_names_settings_delete on settings
CREATE TRIGGER kept_driver_names_settings_delete AFTER DELETE ON settings WHEN OLD.key IN ('sync_scope', 'sync_last_scope') BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; END

-- trigger kept_driver_names_settings_insert on settings
CREATE TRIGGER kept_driver_names_settings_insert AFTER INSERT ON settings WHEN NEW.key IN ('sync_scope', 'sync_last_scope') BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; END

-- trigger kept_driver_names_settings_update on settings
CREATE TRIGGER kept_driver_names_settings_update AFTER UPDATE OF key, value ON settings WHEN (OLD.key IN ('sync_scope', 'sync_last_scope') OR NEW.key IN ('sync_scope', 'sync_last_scope')) AND (OLD.key IS NOT NEW.key OR OLD.value IS NOT NEW.value) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'driver_names'; END

-- trigger kept_filter_choices_drivers_delete on drivers
CREATE TRIGGER kept_filter_choices_drivers_delete AFTER DELETE ON drivers BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_drivers_insert on drivers
CREATE TRIGGER kept_filter_choices_drivers_insert AFTER INSERT ON drivers BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_drivers_update on drivers
CREATE TRIGGER kept_filter_choices_drivers_update AFTER UPDATE OF id, name, base_url, account_user_id, cloud_id ON drivers WHEN (OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.base_url IS NOT NEW.base_url OR OLD.account_user_id IS NOT NEW.account_user_id OR OLD.cloud_id IS NOT NEW.cloud_id) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_kart_profiles_delete on kart_profiles
CREATE TRIGGER kept_filter_choices_kart_profiles_delete AFTER DELETE ON kart_profiles BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_kart_profiles_insert on kart_profiles
CREATE TRIGGER kept_filter_choices_kart_profiles_insert AFTER INSERT ON kart_profiles BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_kart_profiles_update on kart_profiles
CREATE TRIGGER kept_filter_choices_kart_profiles_update AFTER UPDATE OF id, name, base_url, account_user_id, cloud_id, deleted ON kart_profiles WHEN (OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.base_url IS NOT NEW.base_url OR OLD.account_user_id IS NOT NEW.account_user_id OR OLD.cloud_id IS NOT NEW.cloud_id OR OLD.deleted IS NOT NEW.deleted) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_people_aliases_delete on people_aliases
CREATE TRIGGER kept_filter_choices_people_aliases_delete AFTER DELETE ON people_aliases BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_people_aliases_insert on people_aliases
CREATE TRIGGER kept_filter_choices_people_aliases_insert AFTER INSERT ON people_aliases BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_people_aliases_update on people_aliases
CREATE TRIGGER kept_filter_choices_people_aliases_update AFTER UPDATE OF id, base_url, account_user_id, record_type, alias_id ON people_aliases WHEN (OLD.id IS NOT NEW.id OR OLD.base_url IS NOT NEW.base_url OR OLD.account_user_id IS NOT NEW.account_user_id OR OLD.record_type IS NOT NEW.record_type OR OLD.alias_id IS NOT NEW.alias_id) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_sessions_delete on sessions
CREATE TRIGGER kept_filter_choices_sessions_delete AFTER DELETE ON sessions BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_sessions_update on sessions
CREATE TRIGGER kept_filter_choices_sessions_update AFTER UPDATE OF id, deleted_at, track_id, session_date, metadata, kart_profile_id, driver_id, pilot, cloud_id ON sessions WHEN (OLD.id IS NOT NEW.id OR OLD.deleted_at IS NOT NEW.deleted_at OR OLD.track_id IS NOT NEW.track_id OR OLD.session_date IS NOT NEW.session_date OR OLD.metadata IS NOT NEW.metadata OR OLD.kart_profile_id IS NOT NEW.kart_profile_id OR OLD.driver_id IS NOT NEW.driver_id OR OLD.pilot IS NOT NEW.pilot OR OLD.cloud_id IS NOT NEW.cloud_id) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_settings_delete on settings
CREATE TRIGGER kept_filter_choices_settings_delete AFTER DELETE ON settings WHEN OLD.key IN ('sync_scope', 'sync_last_scope') BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_settings_insert on settings
CREATE TRIGGER kept_filter_choices_settings_insert AFTER INSERT ON settings WHEN NEW.key IN ('sync_scope', 'sync_last_scope') BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_settings_update on settings
CREATE TRIGGER kept_filter_choices_settings_update AFTER UPDATE OF key, value ON settings WHEN (OLD.key IN ('sync_scope', 'sync_last_scope') OR NEW.key IN ('sync_scope', 'sync_last_scope')) AND (OLD.key IS NOT NEW.key OR OLD.value IS NOT NEW.value) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_sync_records_delete on sync_records
CREATE TRIGGER kept_filter_choices_sync_records_delete AFTER DELETE ON sync_records BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_sync_records_insert on sync_records
CREATE TRIGGER kept_filter_choices_sync_records_insert AFTER INSERT ON sync_records BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_sync_records_update on sync_records
CREATE TRIGGER kept_filter_choices_sync_records_update AFTER UPDATE OF base_url, account_user_id, record_type, record_id ON sync_records WHEN (OLD.base_url IS NOT NEW.base_url OR OLD.account_user_id IS NOT NEW.account_user_id OR OLD.record_type IS NOT NEW.record_type OR OLD.record_id IS NOT NEW.record_id) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_tracks_delete on tracks
CREATE TRIGGER kept_filter_choices_tracks_delete AFTER DELETE ON tracks BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_tracks_insert on tracks
CREATE TRIGGER kept_filter_choices_tracks_insert AFTER INSERT ON tracks BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_filter_choices_tracks_update on tracks
CREATE TRIGGER kept_filter_choices_tracks_update AFTER UPDATE OF id, name ON tracks WHEN (OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'filter_choices'; END

-- trigger kept_long_sessions_laps_delete on laps
CREATE TRIGGER kept_long_sessions_laps_delete AFTER DELETE ON laps BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'long_sessions'; END

-- trigger kept_long_sessions_laps_update on laps
CREATE TRIGGER kept_long_sessions_laps_update AFTER UPDATE OF session_id, lap_time_ms ON laps WHEN (OLD.session_id IS NOT NEW.session_id OR OLD.lap_time_ms IS NOT NEW.lap_time_ms) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'long_sessions'; END

-- trigger kept_roster_sessions_delete on sessions
CREATE TRIGGER kept_roster_sessions_delete AFTER DELETE ON sessions BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'roster'; INSERT OR REPLACE INTO kept_roster_moves (seq, pilot, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'roster'), OLD.pilot, OLD.rowid); DELETE FROM kept_roster_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'roster') - 4096); END

-- trigger kept_roster_sessions_update on sessions
CREATE TRIGGER kept_roster_sessions_update AFTER UPDATE OF deleted_at, pilot, gps_start_utc, sync_offset_ms, session_date, created_at, metadata, id ON sessions WHEN (OLD.deleted_at IS NOT NEW.deleted_at OR OLD.pilot IS NOT NEW.pilot OR OLD.gps_start_utc IS NOT NEW.gps_start_utc OR OLD.sync_offset_ms IS NOT NEW.sync_offset_ms OR OLD.session_date IS NOT NEW.session_date OR OLD.created_at IS NOT NEW.created_at OR OLD.metadata IS NOT NEW.metadata OR OLD.id IS NOT NEW.id) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'roster'; INSERT OR REPLACE INTO kept_roster_moves (seq, pilot, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'roster'), OLD.pilot, NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'roster') + 1, NEW.pilot, NULL); DELETE FROM kept_roster_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'roster') - 4096); END

-- trigger kept_track_figures_laps_delete on laps
CREATE TRIGGER kept_track_figures_laps_delete AFTER DELETE ON laps BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), (SELECT track_id FROM sessions WHERE id = OLD.session_id), 'laps', OLD.rowid); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger kept_track_figures_laps_update on laps
CREATE TRIGGER kept_track_figures_laps_update AFTER UPDATE OF session_id, lap_type, lap_time_ms, is_valid ON laps WHEN (OLD.session_id IS NOT NEW.session_id OR OLD.lap_type IS NOT NEW.lap_type OR OLD.lap_time_ms IS NOT NEW.lap_time_ms OR OLD.is_valid IS NOT NEW.is_valid) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), (SELECT track_id FROM sessions WHERE id = OLD.session_id), NULL, NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures') + 1, (SELECT track_id FROM sessions WHERE id = NEW.session_id), NULL, NULL); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger kept_track_figures_sessions_delete on sessions
CREATE TRIGGER kept_track_figures_sessions_delete AFTER DELETE ON sessions BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), OLD.track_id, 'sessions', OLD.rowid); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger kept_track_figures_sessions_update on sessions
CREATE TRIGGER kept_track_figures_sessions_update AFTER UPDATE OF id, track_id, deleted_at, archived_at, session_date ON sessions WHEN (OLD.id IS NOT NEW.id OR OLD.track_id IS NOT NEW.track_id OR OLD.deleted_at IS NOT NEW.deleted_at OR OLD.archived_at IS NOT NEW.archived_at OR OLD.session_date IS NOT NEW.session_date) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), OLD.track_id, NULL, NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures') + 1, NEW.track_id, NULL, NULL); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger kept_track_figures_tracks_delete on tracks
CREATE TRIGGER kept_track_figures_tracks_delete AFTER DELETE ON tracks BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), OLD.id, 'tracks', OLD.rowid); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger kept_track_figures_tracks_update on tracks
CREATE TRIGGER kept_track_figures_tracks_update AFTER UPDATE OF id, name, country, city, gps_shift_lat, gps_shift_lon, short_name, name_state, osm_next_try_at, name_admin_set ON tracks WHEN (OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.country IS NOT NEW.country OR OLD.city IS NOT NEW.city OR OLD.gps_shift_lat IS NOT NEW.gps_shift_lat OR OLD.gps_shift_lon IS NOT NEW.gps_shift_lon OR OLD.short_name IS NOT NEW.short_name OR OLD.name_state IS NOT NEW.name_state OR OLD.osm_next_try_at IS NOT NEW.osm_next_try_at OR OLD.name_admin_set IS NOT NEW.name_admin_set) BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'track_figures'; INSERT OR REPLACE INTO kept_track_figure_moves (seq, track_id, removed_from, removed_rowid) VALUES (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures'), OLD.id, NULL, NULL), (2 * (SELECT changes FROM kept_value_changes WHERE value = 'track_figures') + 1, NEW.id, NULL, NULL); DELETE FROM kept_track_figure_moves WHERE seq < 2 * ((SELECT changes FROM kept_value_changes WHERE value = 'track_figures') - 4096); END

-- trigger line_proposals_immutable_evidence on line_proposals
CREATE TRIGGER line_proposals_immutable_evidence
BEFORE UPDATE OF session_id, track_id, evidence_key, proposal_json, created_at ON line_proposals
BEGIN
  SELECT RAISE(ABORT, 'line proposal evidence is immutable');
END

-- trigger people_aliases_immutable on people_aliases
CREATE TRIGGER people_aliases_immutable
BEFORE UPDATE ON people_aliases
BEGIN
  SELECT RAISE(ABORT, 'an alias never changes');
END

-- trigger sync_journal_immutable on sync_journal
CREATE TRIGGER sync_journal_immutable
BEFORE UPDATE OF edit_id, session_id, record_type, record_id, group_name, value, evidence, base, delete_base,
  source, created_at ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END

-- trigger sync_journal_lap_immutable on sync_journal
CREATE TRIGGER sync_journal_lap_immutable
BEFORE UPDATE OF lap ON sync_journal
BEGIN
  SELECT RAISE(ABORT, 'a journal edit is immutable');
END

-- trigger sync_journal_scope_once on sync_journal
CREATE TRIGGER sync_journal_scope_once
BEFORE UPDATE OF base_url, account_user_id ON sync_journal
WHEN OLD.base_url IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the scope of a journal edit is bound once');
END

-- trigger sync_journal_sent_base_once on sync_journal
CREATE TRIGGER sync_journal_sent_base_once
BEFORE UPDATE OF sent_base_stamp ON sync_journal
WHEN OLD.sent_base_stamp IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent base stamp of a journal edit is written once');
END

-- trigger sync_journal_sent_once on sync_journal
CREATE TRIGGER sync_journal_sent_once
BEFORE UPDATE OF sent_evidence ON sync_journal
WHEN OLD.sent_evidence IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'the sent evidence of a journal edit is written once');
END

