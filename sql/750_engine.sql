-- The betting engine's waiting list and the strategies' result snapshots.
--
-- tbl_SysThrottle: markets waiting for the engine. No key: one market may stand
-- in it any number of times; one evaluation serves all its rows. Processed 1
-- marks the rows claimed by the running engine pass.

CREATE TABLE tbl_SysThrottle (
    ID_Race   INTEGER,
    Processed INTEGER DEFAULT 0
);
GO
CREATE INDEX IX_tbl_SysThrottle_ID_Race ON tbl_SysThrottle (ID_Race);
CREATE INDEX IX_tbl_SysThrottle_Processed ON tbl_SysThrottle (Processed, ID_Race);
GO

-- One snapshot of a strategy's results per reset (soft, hard or deletion).
CREATE TABLE tbl_Strategies_History (
    ID              INTEGER PRIMARY KEY AUTOINCREMENT,
    ID_Strategy     INTEGER,
    Datestamp       TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    Capital         TEXT COLLATE NOCASE,
    Ct_Req          INTEGER,
    Ct              INTEGER,
    Ct_OK           INTEGER,
    AvgPrice        REAL,
    PL              REAL,
    BFTaxes         REAL,
    NetPL           REAL,
    liability       REAL,
    Investment      REAL,
    ROI             REAL,
    Today_Profit    REAL,
    Win_Row_Trades  INTEGER,
    Lose_Row_Trades INTEGER,
    Win_Row_Reset   INTEGER,
    Lose_Row_Reset  INTEGER,
    -- The soft reset job that took the snapshot: a retried job applies once.
    ID_Job          INTEGER
);
GO
CREATE INDEX IX_tbl_Strategies_History_ID_Strategy ON tbl_Strategies_History (ID_Strategy, Datestamp);
GO
