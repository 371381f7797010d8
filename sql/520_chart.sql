-- The runner chart: one row (ID 1) holding the pending request (marketId without
-- its "1." prefix, "0" for none; selectionId) and the last answer (b64, the image
-- as Base64 text; last_com, the job that stored it, so an older answer never
-- replaces a newer one; to_print 1 until the main window has shown it).
CREATE TABLE tbl_SysChart (
    ID          INTEGER NOT NULL CONSTRAINT PK_tbl_SysHex PRIMARY KEY,
    b64         TEXT,
    marketId    TEXT COLLATE NOCASE,
    selectionId TEXT COLLATE NOCASE,
    last_update TEXT,
    last_com    INTEGER,
    to_print    INTEGER
);
GO
insert into tbl_SysChart (ID, marketId, selectionId, last_update, to_print) select 1, '0', '0', '2001-01-01 00:00:00.000', 0;
GO
