-- Timing of procedures and windows: one row per tag, filled by sp_TimingStart,
-- sp_TimingStop and sp_TimStop while timing_enabled is 1.
CREATE TABLE tbl_SysTiming (
    ID            INTEGER PRIMARY KEY AUTOINCREMENT,
    ProcedureName TEXT COLLATE NOCASE,
    Datestamp     TEXT,
    Counter       INTEGER,
    TotMSec       INTEGER,
    MMsec         INTEGER,
    LastMsec      INTEGER
);
GO
CREATE UNIQUE INDEX IX_tbl_SysTiming ON tbl_SysTiming (ProcedureName);
GO
-- One row per clock hour: the order transactions of the hour before it.
CREATE TABLE tbl_SysTranCt (
    ID        INTEGER PRIMARY KEY AUTOINCREMENT,
    Datestamp TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    Ct        INTEGER
);
GO
