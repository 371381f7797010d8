-- Schema 14: the trades that changed in the archive, and the markets whose shown figures changed.
--
-- The Trades window keeps a year of archived trades listed and brings the list up to date every
-- second: it reads the live trades again, but of the archive only what this log names since its
-- last read. Every insert, update and delete of an archived trade names the trade; a change of a
-- market's result, race status or market status, and a market that goes, name the market (their
-- archived trades show those). The log keeps its newest rows only: a reader that falls further
-- behind reads its whole list again.
CREATE TABLE tbl_Trades_Changes (
    Seq      INTEGER PRIMARY KEY AUTOINCREMENT,
    ID_Trade INTEGER,
    ID_Race  INTEGER
);
GO
CREATE TRIGGER trig_Trades_Changes_Bound AFTER INSERT ON tbl_Trades_Changes
BEGIN
    DELETE FROM tbl_Trades_Changes WHERE Seq <= new.Seq - 20000;
END;
GO
CREATE TRIGGER trig_Trades_old_Insert AFTER INSERT ON tbl_Trades_old
BEGIN
    INSERT INTO tbl_Trades_Changes (ID_Trade) VALUES (new.ID);
END;
GO
CREATE TRIGGER trig_Trades_old_Update AFTER UPDATE ON tbl_Trades_old
BEGIN
    INSERT INTO tbl_Trades_Changes (ID_Trade) VALUES (new.ID);
    INSERT INTO tbl_Trades_Changes (ID_Trade) SELECT old.ID WHERE old.ID IS NOT new.ID;
END;
GO
CREATE TRIGGER trig_Trades_old_Delete AFTER DELETE ON tbl_Trades_old
BEGIN
    INSERT INTO tbl_Trades_Changes (ID_Trade) VALUES (old.ID);
END;
GO
CREATE TRIGGER trig_Races_Shown_Update AFTER UPDATE OF Result, RaceStatus, MarketStatus ON tbl_Races
WHEN old.Result IS NOT new.Result COLLATE BINARY OR old.RaceStatus IS NOT new.RaceStatus
    OR old.MarketStatus IS NOT new.MarketStatus COLLATE BINARY
BEGIN
    INSERT INTO tbl_Trades_Changes (ID_Race) VALUES (new.ID);
END;
GO
CREATE TRIGGER trig_Races_Shown_Delete AFTER DELETE ON tbl_Races
BEGIN
    INSERT INTO tbl_Trades_Changes (ID_Race) VALUES (old.ID);
END;
GO
