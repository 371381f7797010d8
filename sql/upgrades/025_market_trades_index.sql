-- Schema 25: a strategy's trades in one market, found without the market's other trades.
--
-- Every place condition the program generates counts the strategy's trades in the market and on
-- the runner (@count_of_market_trades, @count_of_selections, @count_of_selection_trades,
-- @count_of_selection_open_trades), for every runner of every market the engine evaluates. By the
-- market alone they read every trade of it, the other strategies' and the day's cancelled ones
-- too: a market traded all day by a strategy of many trades holds hundreds. This index finds the
-- strategy's trades of the market, by status and runner, and holds what the counts read.
CREATE INDEX IX_tbl_Trades_Race_Strategy ON tbl_Trades (ID_Race, ID_Strategy, Status, ID_Horse, Deleted);
GO
