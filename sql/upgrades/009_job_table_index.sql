-- Schema 9: one index fewer to write at every job insert. The index on
-- tbl_SysRetrieve2 (process) repeats the first column of
-- IX_tbl_SysRetrieve2_process_Datestamp, which answers every look-up by
-- process as well; each job insert paid for both.
DROP INDEX IF EXISTS IX_tbl_SysRetrieve2_process;
GO
