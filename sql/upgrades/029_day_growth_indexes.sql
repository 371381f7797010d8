-- Schema 29: what the profit loop and the clock read at every placement, cancel, price poll and
-- tick, found without the day's cancelled, settled and booked rows.
--
-- The trades' profit loop works out each trade's NetProfit and suggested hedge at the best prices
-- of now. By the market alone it read and wrote every trade of it: a market traded all day holds
-- hundreds, nearly all cancelled with nothing matched, whose NetProfit and hedge stake stay 0 at
-- any price. It reads the trades that are not deleted or hold figures other than 0 by the first
-- index, and the trades with a matched bet by the second; a trade in neither would be given 0 and
-- 0 again.
CREATE INDEX IX_tbl_Trades_Race_Figures ON tbl_Trades (ID_Race)
    WHERE ifnull(Deleted, 0) = 0 OR NetProfit IS NOT 0 OR Hedge_Size IS NOT 0;
GO
CREATE INDEX IX_tbl_Bets_Race_Matched ON tbl_Bets (ID_Race, ID_Trade) WHERE ifnull(Size, 0) <> 0;
GO
-- Every second the clock asks the exchange about the placed bets still open (not settled, not
-- deleted, matched ones only when flagged for a recheck), the longest unasked first. By the
-- exchange id it read every bet of the live tables and sorted them; this index holds only those
-- bets, in the order asked.
CREATE INDEX IX_tbl_Bets_Open ON tbl_Bets (ifnull(LastGet, '2000-01-01'), BF_Bet_ID)
    WHERE ifnull(Deleted, 0) = 0 AND BF_Bet_ID > 0 AND ifnull(Status, '') <> 'S'
    AND (ifnull(Status, '') <> 'M' OR ReCheckRequired = 1);
GO
-- At every tick the clock looks for the placed bets of closed markets still without their result.
-- By the closed markets it read every market closed that day and the bets of those not booked;
-- this index holds the placed bets without a result (those of open markets, and the few of closed
-- markets still to settle), in the order asked.
CREATE INDEX IX_tbl_Bets_Unsettled ON tbl_Bets (LastGet, ID_Race)
    WHERE ifnull(Deleted, 0) = 0 AND ProfitLoss IS NULL AND BF_Bet_ID IS NOT NULL;
GO
-- At every tick, the booked parent markets whose event is still to book, and the markets repriced
-- since the last tick: by status, and by reading every market, these read every market of the
-- day.
CREATE INDEX IX_tbl_Races_Event_Unbooked ON tbl_Races (MarketStatus, Booked, IsParent)
    WHERE ifnull(EventIsBooked, 0) = 0;
GO
CREATE INDEX IX_tbl_Races_CalcReturn ON tbl_Races (ID) WHERE CalcReturn = 1;
GO
