-- Engine messages: what the service side tells the user (service start and
-- stop, compaction, suspension, funds, database size). Emptied at start-up.
CREATE TABLE tbl_SysMessages (
    ID         INTEGER PRIMARY KEY AUTOINCREMENT,
    Datestamp  TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    Text       TEXT COLLATE NOCASE,
    ExpiryDate TEXT,
    Priority   INTEGER DEFAULT 0,
    Closed     INTEGER DEFAULT 0
);
GO
