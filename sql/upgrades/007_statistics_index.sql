-- Schema 7: the rows of one strategy in tbl_Races_Strategies found by index.
-- The statistics windows sum them every few seconds, and the stake computation
-- totals a strategy's liability over its other markets at every bet.
CREATE INDEX IX_tbl_Races_Strategies_ID_Strategy ON tbl_Races_Strategies (ID_Strategy);
GO
