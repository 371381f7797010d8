-- Schema 11: look-ups that a year of history made slow.
--
-- The Statistics window sums a strategy's per-market results (for all strategies together,
-- every traded market of the year): read from the index alone, without a look-up of each
-- row. It serves every other look-up by strategy as well, which the index it replaces did.
CREATE INDEX IX_tbl_Races_Strategies_ID_Strategy_Results ON tbl_Races_Strategies
    (ID_Strategy, ID_Race, Datestamp, TotTrades, WinTrades, Investment, profitAndLoss, BFTaxes);
DROP INDEX IF EXISTS IX_tbl_Races_Strategies_ID_Strategy;
GO
-- The record cleaning's look-ups, run every few minutes while it holds the write lock. Notes of
-- archived trades and bets are cleared a day after: only the rows that still have one are indexed.
CREATE INDEX IX_tbl_Trades_old_Noted ON tbl_Trades_old (Datestamp) WHERE note IS NOT NULL;
CREATE INDEX IX_tbl_Bets_old_Noted ON tbl_Bets_old (Data) WHERE Note IS NOT NULL;
GO
-- The per-market rows without trades, which go with their market: those of the stored markets,
-- not the year of rows with trades.
CREATE INDEX IX_tbl_Races_Strategies_Untraded ON tbl_Races_Strategies (ID_Race) WHERE coalesce(TotTrades, 0) = 0;
GO
