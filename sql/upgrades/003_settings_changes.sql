-- Schema 3: a change counter of the configuration store. Every row written,
-- added or removed in tbl_SysCfg adds one to Changes, whoever writes it (the
-- program's settings store, raw SQL, another process), so a copy of the
-- settings held in memory can tell with one read whether it is still current.

CREATE TABLE tbl_SysCfgChanges (
    ID      INTEGER PRIMARY KEY CHECK (ID = 1),
    Changes INTEGER NOT NULL DEFAULT 0
);
GO
INSERT INTO tbl_SysCfgChanges (ID, Changes) VALUES (1, 0);
GO
CREATE TRIGGER trig_SysCfg_Update AFTER UPDATE ON tbl_SysCfg
BEGIN
    UPDATE tbl_SysCfgChanges SET Changes = Changes + 1 WHERE ID = 1;
END;
GO
CREATE TRIGGER trig_SysCfg_Insert AFTER INSERT ON tbl_SysCfg
BEGIN
    UPDATE tbl_SysCfgChanges SET Changes = Changes + 1 WHERE ID = 1;
END;
GO
CREATE TRIGGER trig_SysCfg_Delete AFTER DELETE ON tbl_SysCfg
BEGIN
    UPDATE tbl_SysCfgChanges SET Changes = Changes + 1 WHERE ID = 1;
END;
GO
