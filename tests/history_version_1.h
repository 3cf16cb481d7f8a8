#pragma once

// The reading history's file as odomira-cli wrote it at schema version 1,
// for the tests that bring such a file up to date: its tables and indexes
// exactly as that version made them, counters as absolute values and each
// run's end as a time (last_at).

inline constexpr char kHistoryVersion1Schema[] = R"sql(
CREATE TABLE sources (id INTEGER PRIMARY KEY, printer TEXT NOT NULL, maker TEXT, model TEXT,
    serial TEXT);
CREATE INDEX sources_by_printer ON sources (printer);
CREATE INDEX sources_by_serial ON sources (serial);
CREATE TABLE readings (
    source INTEGER NOT NULL REFERENCES sources (id), taken_at INTEGER NOT NULL,
    last_at INTEGER NOT NULL, ok INTEGER NOT NULL,
    resettable_slip_printed_characters INTEGER, resettable_roll_printed_characters INTEGER,
    resettable_roll_feed_lines INTEGER, resettable_slip_feed_lines INTEGER,
    resettable_roll_head_energizings INTEGER, resettable_head_carriage_returns INTEGER,
    resettable_autocutter_operations INTEGER, resettable_micr_reads INTEGER,
    resettable_hours_of_operation INTEGER, life_time_slip_printed_characters INTEGER,
    life_time_roll_printed_characters INTEGER, life_time_roll_feed_lines INTEGER,
    life_time_slip_feed_lines INTEGER, life_time_roll_head_energizings INTEGER,
    life_time_head_carriage_returns INTEGER, life_time_autocutter_operations INTEGER,
    life_time_micr_reads INTEGER, life_time_hours_of_operation INTEGER,
    PRIMARY KEY (source, taken_at)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";
