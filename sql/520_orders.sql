-- The markets waiting for the betting engine's next run: the order jobs add a
-- row after a change to a trade. No key: one market may stand here many times.
CREATE TABLE IF NOT EXISTS tbl_SysThrottle (
    ID_Race INTEGER
);
GO
CREATE INDEX IF NOT EXISTS IX_tbl_SysThrottle_ID_Race ON tbl_SysThrottle (ID_Race);
GO
