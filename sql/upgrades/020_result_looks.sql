-- Schema 20: the looks at a market's settled orders for its bets booked without the exchange's result.
--
-- A bet booked at 0.00 when the exchange would not give its result (BookedWithoutResult 1) is
-- looked for in its market's settled orders again and again, at every start and ever less often in
-- between, until the exchange lists its order or keeps the market's orders no longer. The pace
-- outlives the run: ResultLooks counts the looks made since the bet was booked so, ResultLookedAt
-- (local time) is when the last one ended (or when the bet was booked so).
ALTER TABLE tbl_Races ADD COLUMN ResultLooks INTEGER;
GO
ALTER TABLE tbl_Races ADD COLUMN ResultLookedAt TEXT;
GO
-- The clock asks every few seconds which markets hold such bets: only those bets are indexed.
CREATE INDEX IX_tbl_Bets_BookedWithoutResult ON tbl_Bets (ID_Race) WHERE BookedWithoutResult = 1;
CREATE INDEX IX_tbl_Bets_old_BookedWithoutResult ON tbl_Bets_old (ID_Race) WHERE BookedWithoutResult = 1;
GO
