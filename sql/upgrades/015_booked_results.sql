-- Schema 15: what booking a market reads of a strategy's history, without reading the history.
--
-- A strategy's counts and results are sums over its per-market rows that hold trades, over all
-- of them and over those of the current cycle (NumReset 0). The sums are kept here, per strategy
-- and cycle (Cycle 1: the current one, 0: closed by a soft reset), by the triggers below, so they
-- follow every write of those rows, whoever makes it. Money and prices are kept in whole
-- millionths, so that adding and taking away a row leaves no rounding behind. The all-strategies
-- rows (strategy 0) have no strategy's figures and are left out.
CREATE TABLE tbl_Strategies_Booked (
    ID_Strategy        INTEGER NOT NULL,
    Cycle              INTEGER NOT NULL,
    TotTrades          INTEGER NOT NULL DEFAULT 0,
    WinTrades          INTEGER NOT NULL DEFAULT 0,
    PL_Micros          INTEGER NOT NULL DEFAULT 0,
    BFTaxes_Micros     INTEGER NOT NULL DEFAULT 0,
    Investment_Micros  INTEGER NOT NULL DEFAULT 0,
    AvgPrice_Micros    INTEGER NOT NULL DEFAULT 0,
    -- rows whose AvgPrice is above 0, by which the mean of their prices is divided
    Priced             INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT PK_tbl_Strategies_Booked PRIMARY KEY (ID_Strategy, Cycle)
) WITHOUT ROWID;
GO
INSERT INTO tbl_Strategies_Booked (ID_Strategy, Cycle, TotTrades, WinTrades, PL_Micros, BFTaxes_Micros,
    Investment_Micros, AvgPrice_Micros, Priced)
SELECT ID_Strategy, ifnull(NumReset, 0) = 0, sum(TotTrades), sum(ifnull(WinTrades, 0)),
    sum(CAST(round(ifnull(profitAndLoss, 0) * 1000000) AS INTEGER)),
    sum(CAST(round(ifnull(BFTaxes, 0) * 1000000) AS INTEGER)),
    sum(CAST(round(ifnull(Investment, 0) * 1000000) AS INTEGER)),
    sum(CAST(round(ifnull(AvgPrice, 0) * 1000000) AS INTEGER)), sum(ifnull(AvgPrice > 0, 0))
FROM tbl_Races_Strategies WHERE TotTrades > 0 AND ID_Strategy <> 0
GROUP BY ID_Strategy, ifnull(NumReset, 0) = 0;
GO
-- How one row counts in the sums, taken in (Sign 1) or taken away (Sign -1): a row of it written
-- here changes the sums, and nothing else (the view has no row to read).
CREATE VIEW vw_Strategies_Booked_Change AS
SELECT ID_Strategy, NumReset, TotTrades, WinTrades, profitAndLoss, BFTaxes, Investment, AvgPrice, 0 AS Sign
FROM tbl_Races_Strategies WHERE 0;
GO
CREATE TRIGGER trig_Strategies_Booked_Change INSTEAD OF INSERT ON vw_Strategies_Booked_Change
WHEN new.TotTrades > 0 AND new.ID_Strategy <> 0
BEGIN
    INSERT INTO tbl_Strategies_Booked (ID_Strategy, Cycle, TotTrades, WinTrades, PL_Micros, BFTaxes_Micros,
        Investment_Micros, AvgPrice_Micros, Priced)
    VALUES (new.ID_Strategy, ifnull(new.NumReset, 0) = 0, new.Sign * new.TotTrades,
        new.Sign * ifnull(new.WinTrades, 0),
        new.Sign * CAST(round(ifnull(new.profitAndLoss, 0) * 1000000) AS INTEGER),
        new.Sign * CAST(round(ifnull(new.BFTaxes, 0) * 1000000) AS INTEGER),
        new.Sign * CAST(round(ifnull(new.Investment, 0) * 1000000) AS INTEGER),
        new.Sign * CAST(round(ifnull(new.AvgPrice, 0) * 1000000) AS INTEGER), new.Sign * ifnull(new.AvgPrice > 0, 0))
    ON CONFLICT (ID_Strategy, Cycle) DO UPDATE SET TotTrades = TotTrades + excluded.TotTrades,
        WinTrades = WinTrades + excluded.WinTrades, PL_Micros = PL_Micros + excluded.PL_Micros,
        BFTaxes_Micros = BFTaxes_Micros + excluded.BFTaxes_Micros,
        Investment_Micros = Investment_Micros + excluded.Investment_Micros,
        AvgPrice_Micros = AvgPrice_Micros + excluded.AvgPrice_Micros, Priced = Priced + excluded.Priced;
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Insert AFTER INSERT ON tbl_Races_Strategies
WHEN new.TotTrades > 0 AND new.ID_Strategy <> 0
BEGIN
    INSERT INTO vw_Strategies_Booked_Change VALUES (new.ID_Strategy, new.NumReset, new.TotTrades,
        new.WinTrades, new.profitAndLoss, new.BFTaxes, new.Investment, new.AvgPrice, 1);
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Update
AFTER UPDATE OF ID_Strategy, TotTrades, WinTrades, profitAndLoss, BFTaxes, Investment, AvgPrice, NumReset
ON tbl_Races_Strategies
WHEN (old.TotTrades > 0 AND old.ID_Strategy <> 0) OR (new.TotTrades > 0 AND new.ID_Strategy <> 0)
BEGIN
    INSERT INTO vw_Strategies_Booked_Change VALUES (old.ID_Strategy, old.NumReset, old.TotTrades,
        old.WinTrades, old.profitAndLoss, old.BFTaxes, old.Investment, old.AvgPrice, -1);
    INSERT INTO vw_Strategies_Booked_Change VALUES (new.ID_Strategy, new.NumReset, new.TotTrades,
        new.WinTrades, new.profitAndLoss, new.BFTaxes, new.Investment, new.AvgPrice, 1);
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Delete AFTER DELETE ON tbl_Races_Strategies
WHEN old.TotTrades > 0 AND old.ID_Strategy <> 0
BEGIN
    INSERT INTO vw_Strategies_Booked_Change VALUES (old.ID_Strategy, old.NumReset, old.TotTrades,
        old.WinTrades, old.profitAndLoss, old.BFTaxes, old.Investment, old.AvgPrice, -1);
END;
GO
-- A strategy's streaks count its current cycle's settled trades since its newest loss (or win):
-- the archive's such trades by strategy and time, so that the count reads from the newest back
-- to that trade, and not every trade the strategy ever made. The columns of the terms that pick
-- them are in the index too, so that it is read alone, without a look-up of each row.
CREATE INDEX IX_tbl_Trades_old_Cycle ON tbl_Trades_old (ID_Strategy, Datestamp, NetProfit, NumReset, Status, Deleted)
    WHERE ifnull(NumReset, 0) = 0 AND Status = 'S' AND ifnull(Deleted, 0) = 0;
GO
