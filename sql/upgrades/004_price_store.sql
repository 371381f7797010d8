-- Schema 4: what lets the price store keep each market's last written ladder
-- and runner values in memory without ever trusting a stale copy.
--
-- tbl_PriceStoreStamps holds, per market, the stamp of the store that last
-- wrote it (a random owner per running store and a sequence number that store
-- raises at every answer). A store may use its memory of a market only while
-- the stamp is the one it left. Every other write to the rows the store keeps
-- (tbl_BFPrices, the store's columns of tbl_Races_Horses, a runner's selection
-- id in tbl_Horses, a removed market), by this program, a raw SQL statement or
-- another process, deletes the market's stamp through the triggers below, so
-- the store reads the market again. The store's own writes are recognised by a
-- row it keeps in tbl_PriceStoreWriting for the moment of its writes, inside
-- its own transaction (so no other connection ever sees that row).

-- (ID_Race, ID_Horse) is unique and leads with ID_Race: a second index on ID_Race
-- alone only costs every write.
DROP INDEX IF EXISTS IX_tbl_Races_Horses_ID_Race;
GO
CREATE TABLE tbl_PriceStoreStamps (
    ID_Race INTEGER PRIMARY KEY,
    Owner   INTEGER NOT NULL,
    Seq     INTEGER NOT NULL
);
GO
CREATE TABLE tbl_PriceStoreWriting (
    Owner INTEGER NOT NULL
);
GO
CREATE TRIGGER trig_BFPrices_Insert_Stamp AFTER INSERT ON tbl_BFPrices
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = NEW.ID_Race;
END;
GO
CREATE TRIGGER trig_BFPrices_Delete_Stamp AFTER DELETE ON tbl_BFPrices
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = OLD.ID_Race;
END;
GO
CREATE TRIGGER trig_BFPrices_Update_Stamp
AFTER UPDATE OF ID_Race, ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, Total_Amount_Matched
ON tbl_BFPrices
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race IN (OLD.ID_Race, NEW.ID_Race);
END;
GO
CREATE TRIGGER trig_Races_Horses_Insert_Stamp AFTER INSERT ON tbl_Races_Horses
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = NEW.ID_Race;
END;
GO
CREATE TRIGGER trig_Races_Horses_Delete_Stamp AFTER DELETE ON tbl_Races_Horses
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = OLD.ID_Race;
END;
GO
CREATE TRIGGER trig_Races_Horses_Update_Stamp
AFTER UPDATE OF ID, ID_Race, ID_Horse, Status, RaceDateTime, in_play_datestamp, QuotaBF, Reduction_Factor,
    Total_Amount_Matched, Total_Amount_Matched_inplay, Min_PriceW, Max_PriceW, Min_PriceW_IP, Max_PriceW_IP,
    QuotaBF180, QuotaBF120, QuotaBF60, QuotaBF30, QuotaBF15, QuotaBF10, QuotaBF9, QuotaBF8, QuotaBF7, QuotaBF6,
    QuotaBF5, QuotaBF4, QuotaBF3, QuotaBF2, QuotaBF1,
    B1_Price, B1_Amount, B2_Price, B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, B5_Amount,
    L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, L5_Price, L5_Amount
ON tbl_Races_Horses
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race IN (OLD.ID_Race, NEW.ID_Race);
END;
GO
-- The store finds a market's runners by their selection ids.
CREATE TRIGGER trig_Horses_Insert_Stamp AFTER INSERT ON tbl_Horses
BEGIN
    DELETE FROM tbl_PriceStoreStamps
    WHERE ID_Race IN (SELECT ID_Race FROM tbl_Races_Horses WHERE ID_Horse = NEW.ID);
END;
GO
CREATE TRIGGER trig_Horses_Delete_Stamp AFTER DELETE ON tbl_Horses
BEGIN
    DELETE FROM tbl_PriceStoreStamps
    WHERE ID_Race IN (SELECT ID_Race FROM tbl_Races_Horses WHERE ID_Horse = OLD.ID);
END;
GO
CREATE TRIGGER trig_Horses_Update_Stamp AFTER UPDATE OF ID, SelectionID ON tbl_Horses
BEGIN
    DELETE FROM tbl_PriceStoreStamps
    WHERE ID_Race IN (SELECT ID_Race FROM tbl_Races_Horses WHERE ID_Horse IN (OLD.ID, NEW.ID));
END;
GO
-- A removed market takes its stamp with it (its id may come back after the data reset).
CREATE TRIGGER trig_Races_Delete_Stamp AFTER DELETE ON tbl_Races
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = OLD.ID;
END;
GO
CREATE TRIGGER trig_Races_Update_Stamp AFTER UPDATE OF ID ON tbl_Races
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race IN (OLD.ID, NEW.ID);
END;
GO
