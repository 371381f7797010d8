-- Look-ups of the strategy expression functions that would otherwise scan an
-- archive: a strategy's newest archived bet (by placing time).

CREATE INDEX IX_tbl_Bets_old_ID_Strategy_Data ON tbl_Bets_old (ID_Strategy, Data);
GO
