-- Schema 4: the forecast variables compare the imported race date (F6, dd-MM-yy)
-- with the market's local start date. The start is stored in UTC, so a race just
-- after local midnight used to be looked up under the day before and lost its
-- forecast. The local date uses the zone rules of that instant.
UPDATE tbl_SysVariables SET Funct =
    'SELECT CASE WHEN EXISTS (SELECT 1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F3=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data,''localtime'')||substr(strftime(''%Y'',r.Data,''localtime''),3,2)) THEN 1 ELSE 0 END'
WHERE Name = 'is_back_forecast';
UPDATE tbl_SysVariables SET Funct =
    'SELECT CASE WHEN EXISTS (SELECT 1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F4=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data,''localtime'')||substr(strftime(''%Y'',r.Data,''localtime''),3,2)) THEN 1 ELSE 0 END'
WHERE Name = 'is_lay_forecast';
UPDATE tbl_SysVariables SET Funct =
    'SELECT ifnull((SELECT length(b.F5)-length(replace(b.F5,''-'',''''))+1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F3=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data,''localtime'')||substr(strftime(''%Y'',r.Data,''localtime''),3,2) ORDER BY b.rowid LIMIT 1),0)'
WHERE Name = 'back_forecast_units';
UPDATE tbl_SysVariables SET Funct =
    'SELECT ifnull((SELECT length(b.F5)-length(replace(b.F5,''-'',''''))+1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F4=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data,''localtime'')||substr(strftime(''%Y'',r.Data,''localtime''),3,2) ORDER BY b.rowid LIMIT 1),0)'
WHERE Name = 'lay_forecast_units';
GO
