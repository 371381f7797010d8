-- Schema 16: a per-market row that a write replaces (INSERT OR REPLACE, REPLACE INTO, UPDATE OR
-- REPLACE onto another row's market and strategy) counts once in the strategies' sums.
--
-- SQLite removes the row a REPLACE displaces without running the delete triggers, unless the
-- connection has recursive_triggers on (the stock sqlite3 shell and most tools have it off), so
-- the displaced row stayed in the sums beside the row that took its place. Before a row goes in
-- (or a row moves to another market or strategy), the rows with trades that it clashes with are
-- noted here; after it went in, the noted rows that are gone (or whose rowid the new row took)
-- were displaced by it, and are taken out of the sums. A write that displaces nothing (a plain
-- insert that fails, INSERT OR IGNORE, an upsert that updates instead) runs no after-trigger; its
-- notes are cleared by the next write's before-trigger. Where a delete trigger does run for the
-- displaced row, it takes the row out of the sums itself and its note goes with it.
CREATE TABLE tbl_Races_Strategies_Displaced (
    RowKey        INTEGER PRIMARY KEY,  -- the rowid of the noted row of tbl_Races_Strategies
    ID_Strategy   INTEGER,
    NumReset      INTEGER,
    TotTrades     INTEGER,
    WinTrades     INTEGER,
    profitAndLoss REAL,
    BFTaxes       REAL,
    Investment    REAL,
    AvgPrice      REAL
);
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Clash_Insert BEFORE INSERT ON tbl_Races_Strategies
BEGIN
    DELETE FROM tbl_Races_Strategies_Displaced WHERE RowKey IS NOT NULL;
    -- (new.rowid is given only by an insert that names it; the check after the insert keeps a
    -- row that was noted by chance)
    INSERT INTO tbl_Races_Strategies_Displaced (RowKey, ID_Strategy, NumReset, TotTrades, WinTrades,
        profitAndLoss, BFTaxes, Investment, AvgPrice)
    SELECT rowid, ID_Strategy, NumReset, TotTrades, WinTrades, profitAndLoss, BFTaxes, Investment, AvgPrice
    FROM tbl_Races_Strategies
    WHERE ((ID_Race = new.ID_Race AND ID_Strategy = new.ID_Strategy) OR rowid = new.rowid)
        AND TotTrades > 0 AND ID_Strategy <> 0;
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Displaced_Insert AFTER INSERT ON tbl_Races_Strategies
WHEN EXISTS (SELECT 1 FROM tbl_Races_Strategies_Displaced)
BEGIN
    INSERT INTO vw_Strategies_Booked_Change
    SELECT d.ID_Strategy, d.NumReset, d.TotTrades, d.WinTrades, d.profitAndLoss, d.BFTaxes, d.Investment,
        d.AvgPrice, -1
    FROM tbl_Races_Strategies_Displaced d
    WHERE d.RowKey = new.rowid OR NOT EXISTS (SELECT 1 FROM tbl_Races_Strategies r WHERE r.rowid = d.RowKey);
    DELETE FROM tbl_Races_Strategies_Displaced WHERE RowKey IS NOT NULL;
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Clash_Update BEFORE UPDATE OF ID_Race, ID_Strategy
ON tbl_Races_Strategies
WHEN new.ID_Race IS NOT old.ID_Race OR new.ID_Strategy IS NOT old.ID_Strategy
BEGIN
    DELETE FROM tbl_Races_Strategies_Displaced WHERE RowKey IS NOT NULL;
    INSERT INTO tbl_Races_Strategies_Displaced (RowKey, ID_Strategy, NumReset, TotTrades, WinTrades,
        profitAndLoss, BFTaxes, Investment, AvgPrice)
    SELECT rowid, ID_Strategy, NumReset, TotTrades, WinTrades, profitAndLoss, BFTaxes, Investment, AvgPrice
    FROM tbl_Races_Strategies
    WHERE ID_Race = new.ID_Race AND ID_Strategy = new.ID_Strategy AND rowid <> old.rowid
        AND TotTrades > 0 AND ID_Strategy <> 0;
END;
GO
CREATE TRIGGER trig_Races_Strategies_Booked_Displaced_Update AFTER UPDATE OF ID_Race, ID_Strategy
ON tbl_Races_Strategies
WHEN (new.ID_Race IS NOT old.ID_Race OR new.ID_Strategy IS NOT old.ID_Strategy)
    AND EXISTS (SELECT 1 FROM tbl_Races_Strategies_Displaced)
BEGIN
    INSERT INTO vw_Strategies_Booked_Change
    SELECT d.ID_Strategy, d.NumReset, d.TotTrades, d.WinTrades, d.profitAndLoss, d.BFTaxes, d.Investment,
        d.AvgPrice, -1
    FROM tbl_Races_Strategies_Displaced d
    WHERE NOT EXISTS (SELECT 1 FROM tbl_Races_Strategies r WHERE r.rowid = d.RowKey);
    DELETE FROM tbl_Races_Strategies_Displaced WHERE RowKey IS NOT NULL;
END;
GO
-- A noted row removed with its delete triggers (recursive_triggers on) is out of the sums already.
CREATE TRIGGER trig_Races_Strategies_Booked_Displaced_Delete AFTER DELETE ON tbl_Races_Strategies
WHEN EXISTS (SELECT 1 FROM tbl_Races_Strategies_Displaced)
BEGIN
    DELETE FROM tbl_Races_Strategies_Displaced WHERE RowKey = old.rowid;
END;
GO
-- Sums that such writes left wrong before: taken again from the rows there are.
DELETE FROM tbl_Strategies_Booked;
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
