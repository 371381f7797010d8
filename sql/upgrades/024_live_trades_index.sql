-- Schema 24: a strategy's live trades, found without the day's closed ones.
--
-- The engine counts a strategy's open and finished trades (Status O or F, not deleted) at every
-- market it evaluates and after every trade it opens: the markets it is active in
-- (@active_markets) and its Open_Trades. Its trades stay in tbl_Trades until their market is
-- booked, so by the strategy alone that read every trade of the day's unbooked markets, more with
-- every bet. Only the live trades are indexed, with the columns those counts read.
CREATE INDEX IX_tbl_Trades_Live ON tbl_Trades (ID_Strategy, ID_Race, Status, Deleted)
    WHERE ifnull(Deleted, 0) = 0 AND Status IN ('O', 'F');
GO
