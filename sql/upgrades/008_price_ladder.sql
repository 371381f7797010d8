-- Schema 8: the price ladder's rows move to tbl_BFPricesLadder, which only the
-- price store writes, row after row at every price poll, without a trigger
-- firing for each row. tbl_BFPrices becomes a view of it with the same columns
-- and rows: strategy conditions, reports and the user's SQL read it as before,
-- and every write through it (insert, update, delete) reaches the ladder and
-- removes the market's stamp, so the price store reads that market again.
-- A delete straight from the ladder (the record cleaning, a reset) removes the
-- stamp as well.

DROP TRIGGER IF EXISTS trig_BFPrices_Insert_Stamp;
GO
DROP TRIGGER IF EXISTS trig_BFPrices_Delete_Stamp;
GO
DROP TRIGGER IF EXISTS trig_BFPrices_Update_Stamp;
GO
ALTER TABLE tbl_BFPrices RENAME TO tbl_BFPricesLadder;
GO
CREATE VIEW tbl_BFPrices AS
SELECT ID_Race, ID_Horse, Price, Datestamp, Back_Amount_Available, Lay_Amount_Available, nRet,
    Total_Amount_Matched, BSP_Back, BSP_Lay
FROM tbl_BFPricesLadder;
GO
CREATE TRIGGER trig_BFPricesLadder_Delete_Stamp AFTER DELETE ON tbl_BFPricesLadder
WHEN NOT EXISTS (SELECT 1 FROM tbl_PriceStoreWriting)
BEGIN
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = OLD.ID_Race;
END;
GO
-- A view has no column defaults: a row inserted without its time gets it here.
CREATE TRIGGER trig_BFPrices_Insert INSTEAD OF INSERT ON tbl_BFPrices
BEGIN
    INSERT INTO tbl_BFPricesLadder (ID_Race, ID_Horse, Price, Datestamp, Back_Amount_Available,
        Lay_Amount_Available, nRet, Total_Amount_Matched, BSP_Back, BSP_Lay)
    VALUES (NEW.ID_Race, NEW.ID_Horse, NEW.Price,
        COALESCE(NEW.Datestamp, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')), NEW.Back_Amount_Available,
        NEW.Lay_Amount_Available, NEW.nRet, NEW.Total_Amount_Matched, NEW.BSP_Back, NEW.BSP_Lay);
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = NEW.ID_Race;
END;
GO
CREATE TRIGGER trig_BFPrices_Update INSTEAD OF UPDATE ON tbl_BFPrices
BEGIN
    UPDATE tbl_BFPricesLadder SET ID_Race = NEW.ID_Race, ID_Horse = NEW.ID_Horse, Price = NEW.Price,
        Datestamp = NEW.Datestamp, Back_Amount_Available = NEW.Back_Amount_Available,
        Lay_Amount_Available = NEW.Lay_Amount_Available, nRet = NEW.nRet,
        Total_Amount_Matched = NEW.Total_Amount_Matched, BSP_Back = NEW.BSP_Back, BSP_Lay = NEW.BSP_Lay
    WHERE ID_Race = OLD.ID_Race AND ID_Horse = OLD.ID_Horse AND Price = OLD.Price;
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race IN (OLD.ID_Race, NEW.ID_Race);
END;
GO
CREATE TRIGGER trig_BFPrices_Delete INSTEAD OF DELETE ON tbl_BFPrices
BEGIN
    DELETE FROM tbl_BFPricesLadder WHERE ID_Race = OLD.ID_Race AND ID_Horse = OLD.ID_Horse AND Price = OLD.Price;
    DELETE FROM tbl_PriceStoreStamps WHERE ID_Race = OLD.ID_Race;
END;
GO
