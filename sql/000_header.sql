-- Tarvolen installation script.
--
-- The files of this folder run in name order when a new database is created,
-- all inside one transaction. Each file is cut into blocks at lines holding only
-- GO; every block is logged and run on its own. Placeholders filled in each
-- block before it runs: {dbusr}, {dbname}, {ntusername}, {start_configuration}.
--
-- Conventions: text columns are TEXT COLLATE NOCASE, dates are TEXT
-- 'YYYY-MM-DD HH:MM:SS.fff' (local time where the row stamps "now"), numbers
-- REAL, ids, counters and 0/1 flags INTEGER, identities
-- INTEGER PRIMARY KEY AUTOINCREMENT (ids are never reused).

-- The schema version of this script; a later version migrates from it.
CREATE TABLE tbl_SysSchemaVersion (
    ID        INTEGER PRIMARY KEY CHECK (ID = 1),
    Version   INTEGER NOT NULL,
    Installed TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'))
);
GO
INSERT INTO tbl_SysSchemaVersion (ID, Version) VALUES (1, 1);
GO
