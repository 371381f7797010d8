-- Schema 11: look-ups that a year of history made slow.
--
-- The job table keeps a day of jobs (200,000 rows for a busy trader). The System Monitor's
-- Summary counts the jobs of the last minute and the errors of the last five every second,
-- and the record cleaning removes jobs by age every twenty seconds: each read the whole table.
CREATE INDEX IX_tbl_SysRetrieve2_Datestamp ON tbl_SysRetrieve2 (Datestamp);
GO
-- The Statistics window sums a strategy's per-market results (for all strategies together,
-- every traded market of the year): read from the index alone, without a look-up of each
-- row. It serves every other look-up by strategy as well, which the index it replaces did.
CREATE INDEX IX_tbl_Races_Strategies_ID_Strategy_Results ON tbl_Races_Strategies
    (ID_Strategy, ID_Race, Datestamp, TotTrades, WinTrades, Investment, profitAndLoss, BFTaxes);
DROP INDEX IF EXISTS IX_tbl_Races_Strategies_ID_Strategy;
GO
