-- Schema 17: the open jobs of a process, whatever their age.
--
-- The clock bounds how many look-ups of bets may be open at once, several times a second, and
-- an exchange that holds its answers may keep one open for minutes: every open row counts, not
-- only the recent ones. Only the open rows are indexed, so the count reads a handful of entries
-- however long the job table has grown.
CREATE INDEX IX_tbl_SysRetrieve2_Open ON tbl_SysRetrieve2 (process) WHERE ifnull(completed, 0) = 0;
GO
