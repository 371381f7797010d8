-- Schema 13: figures of the open markets and of today, found without a year of market rows.
--
-- A strategy's liability (and all strategies' together, strategy 0) is the sum over its
-- per-market rows, summed again whenever a market's returns are worked out and before a bet is
-- staked. Those rows stay for ever, and a settled market's liability is 0: only the rows of
-- markets still open are indexed, so the sums read a handful of rows in place of a year of them.
CREATE INDEX IX_tbl_Races_Strategies_Open_Liability ON tbl_Races_Strategies (ID_Strategy, ID_Race, Liability)
    WHERE Liability <> 0;
GO
-- The day's profit and commission of all strategies, read with every account funds update while
-- the write lock is held: the rows of a few days around today, by their time.
CREATE INDEX IX_tbl_Races_Strategies_ID_Strategy_Datestamp ON tbl_Races_Strategies
    (ID_Strategy, Datestamp, profitAndLoss, BFTaxes);
GO
