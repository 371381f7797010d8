-- The job table: anyone queues work by inserting one row; the routing trigger
-- (created with the broker objects) hands the new ID to a queue after commit.

CREATE TABLE tbl_SysRetrieve2 (
    ID          INTEGER PRIMARY KEY AUTOINCREMENT,
    Datestamp   TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    Started     TEXT,
    completed   INTEGER DEFAULT 0,
    result      INTEGER,
    result_txt  TEXT COLLATE NOCASE,
    process     TEXT COLLATE NOCASE,
    parameters  TEXT COLLATE NOCASE,
    parameters2 TEXT COLLATE NOCASE,
    parameters3 TEXT COLLATE NOCASE,
    attempts    INTEGER DEFAULT 0,
    MaxAttempts INTEGER DEFAULT 1,
    DateStart   TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    Request     TEXT COLLATE NOCASE,
    Response    TEXT COLLATE NOCASE,
    HttpLog     TEXT COLLATE NOCASE,
    note        TEXT COLLATE NOCASE,
    RHandle     TEXT COLLATE NOCASE,
    QHandle     TEXT COLLATE NOCASE,
    ms          INTEGER,
    ms_net      INTEGER,
    priority    INTEGER DEFAULT 0,
    queue       INTEGER DEFAULT 0,
    visible     INTEGER DEFAULT 1
);
GO
CREATE INDEX IX_tbl_SysRetrieve2_process ON tbl_SysRetrieve2 (process);
-- The clocks' gates count recent unfinished jobs of one process several times a second.
CREATE INDEX IX_tbl_SysRetrieve2_process_Datestamp ON tbl_SysRetrieve2 (process, Datestamp);
GO

-- One row per queue: the open hand-over of each queue and its send errors.
CREATE TABLE tbl_SysConversations (
    ID                 INTEGER NOT NULL,
    Handle             TEXT COLLATE NOCASE,
    LastErrorDatestamp TEXT,
    LastErrorMessage   TEXT COLLATE NOCASE,
    ErrorsCt           INTEGER,
    CONSTRAINT PK_tbl_SysConversations PRIMARY KEY (ID)
);
GO
WITH RECURSIVE q(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM q WHERE n < 31)
INSERT INTO tbl_SysConversations (ID, Handle, LastErrorDatestamp, LastErrorMessage, ErrorsCt)
SELECT n, NULL, NULL, NULL, 0 FROM q;
GO
