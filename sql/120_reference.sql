-- Reference tables: sports with their download scope, competitions, market
-- types, racecourses, currencies and the expected in-play time by distance.
-- The job processor keeps sports, competitions, market types, racecourses and
-- currency rates current from the exchange; the rows below are the seed.

CREATE TABLE tbl_EventTypes (
    ID                    INTEGER PRIMARY KEY AUTOINCREMENT,
    Code                  TEXT COLLATE NOCASE,
    Name                  TEXT COLLATE NOCASE,
    HasCompetitions       INTEGER,
    LastCompetitionUpdate TEXT,
    LastMarketUpdate      TEXT,
    Countries             TEXT COLLATE NOCASE,
    CountriesTmp          TEXT COLLATE NOCASE,
    MarketTypes           TEXT COLLATE NOCASE,
    MarketTypesTmp        TEXT COLLATE NOCASE,
    DefaultMarketType     TEXT COLLATE NOCASE
);
GO
CREATE UNIQUE INDEX IX_tbl_EventTypes_Code ON tbl_EventTypes (Code);
CREATE UNIQUE INDEX IX_tbl_EventTypes ON tbl_EventTypes (Name);
GO
INSERT INTO tbl_EventTypes (ID, Code, Name, HasCompetitions, LastCompetitionUpdate, LastMarketUpdate,
                            Countries, CountriesTmp, MarketTypes, MarketTypesTmp, DefaultMarketType) VALUES
    (1, '1', 'Soccer', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (2, '2', 'Tennis', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (3, '3', 'Golf', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (4, '4', 'Cricket', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (5, '5', 'Rugby Union', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (6, '1477', 'Rugby League', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (7, '6', 'Boxing', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (8, '7', 'Horse Racing', 0, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WIN'),
    (9, '8', 'Motor Sport', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (10, '27454571', 'E-Sports', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (11, '998918', 'Bowls', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (12, '10', 'Special Bets', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'OUTRIGHT_WINNER'),
    (13, '998917', 'Volleyball', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (14, '11', 'Cycling', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'OUTRIGHT_WINNER'),
    (15, '136332', 'Chess', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'OUTRIGHT_WINNER'),
    (16, '3988', 'Athletics', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (17, '6422', 'Snooker', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (18, '6231', 'Financial Bets', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'SPECIAL'),
    (19, '6423', 'American Football', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (20, '7511', 'Baseball', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (21, '451485', 'Winter Sports', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WINNER'),
    (22, '7522', 'Basketball', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (23, '7524', 'Ice Hockey', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (24, '61420', 'Australian Rules', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (25, '468328', 'Handball', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (26, '3503', 'Darts', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (27, '26420387', 'Mixed Martial Arts', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER'),
    (28, '4339', 'Greyhound Racing', 0, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'WIN'),
    (29, '2378961', 'Politics', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'NONSPORT'),
    (30, '72382', 'Pool', 1, NULL, '2019-01-15 00:00:00.000', NULL, NULL, NULL, NULL, 'MATCH_ODDS,WINNER');
GO
-- The initial download scope, chosen by the installation setting
-- start_configuration (0 to 4); any other value leaves every sport without a
-- scope, so nothing is downloaded until the user chooses one in Options.
UPDATE tbl_EventTypes
   SET Countries = 'IE,GB', CountriesTmp = 'IE,GB', MarketTypes = 'PLACE,WIN', MarketTypesTmp = 'PLACE,WIN'
 WHERE ID = 8 AND {start_configuration} = 0;
UPDATE tbl_EventTypes
   SET Countries = 'AU,IE,NZ,ZA,AE,GB,US,FR,SG', CountriesTmp = 'AU,IE,NZ,ZA,AE,GB,US,FR,SG',
       MarketTypes = 'FORECAST,OTHER_PLACE,PLACE,REV_FORECAST,WIN',
       MarketTypesTmp = 'FORECAST,OTHER_PLACE,PLACE,REV_FORECAST,WIN'
 WHERE ID = 8 AND {start_configuration} IN (1, 2);
UPDATE tbl_EventTypes
   SET Countries = 'AU,GB', CountriesTmp = 'AU,GB', MarketTypes = 'FORECAST,PLACE,WIN', MarketTypesTmp = 'FORECAST,PLACE,WIN'
 WHERE ID = 28 AND {start_configuration} = 2;
UPDATE tbl_EventTypes
   SET Countries = '13,321319,879931,23,55,59,61,228,81,83,9404054,11068551,117,129,7129730,2134,35,37,10932509,9960797,105,141,11997262,12005859,3535821,11984200,11201',
       CountriesTmp = '13,321319,879931,23,55,59,61,228,81,83,9404054,11068551,117,129,7129730,2134,35,37,10932509,9960797,105,141,11997262,12005859,3535821,11984200,11201',
       MarketTypes = 'MATCH_ODDS,BOTH_TEAMS_TO_SCORE,CORRECT_SCORE,OVER_UNDER_25,WINNER',
       MarketTypesTmp = 'MATCH_ODDS,BOTH_TEAMS_TO_SCORE,CORRECT_SCORE,OVER_UNDER_25,WINNER'
 WHERE ID = 1 AND {start_configuration} IN (3, 4);
UPDATE tbl_EventTypes
   SET Countries = '9190181,12225735,12000426,12200744,11428918,9903513,9903859,11254571,12283156,12296235,12295987,12239005,12296729,12296829,12296203,12290431,12263943',
       CountriesTmp = '9190181,12225735,12000426,12200744,11428918,9903513,9903859,11254571,12283156,12296235,12295987,12239005,12296729,12296829,12296203,12290431,12263943',
       MarketTypes = 'MATCH_ODDS,TOURNAMENT_WINNER', MarketTypesTmp = 'MATCH_ODDS,TOURNAMENT_WINNER'
 WHERE ID = 2 AND {start_configuration} = 4;
GO

CREATE TABLE tbl_Competitions (
    ID           INTEGER PRIMARY KEY AUTOINCREMENT,
    ID_EventType INTEGER,
    ID_Betfair   TEXT COLLATE NOCASE,
    CountryCode  TEXT COLLATE NOCASE,
    Country      TEXT COLLATE NOCASE,
    Name         TEXT COLLATE NOCASE,
    LastMarket   TEXT
);
GO
CREATE INDEX IX_tbl_Competitions_2 ON tbl_Competitions (ID_EventType);
CREATE UNIQUE INDEX IX_tbl_Competitions ON tbl_Competitions (ID_Betfair);
CREATE INDEX IX_tbl_Competitions_1 ON tbl_Competitions (Country);
GO
-- A NULL LastMarket never expires.
INSERT INTO tbl_Competitions (ID, ID_EventType, ID_Betfair, CountryCode, Country, Name, LastMarket) VALUES
    (474, 2, '11254571', 'GB', 'United Kingdom', 'Tennis Specials', NULL),
    (475, 1, '13', 'BR', 'Brazil', 'Brazilian Serie A', NULL),
    (476, 1, '228', 'WW', 'International', 'UEFA Champions League', NULL),
    (477, 1, '81', 'IT', 'Italy', 'Italian Serie A', NULL),
    (478, 1, '117', 'ES', 'Spain', 'Spanish La Liga', NULL),
    (479, 1, '10932509', 'GB', 'United Kingdom', 'English Premier League', NULL);
GO

CREATE TABLE tbl_MarketTypes (
    ID               INTEGER PRIMARY KEY AUTOINCREMENT,
    Code             TEXT COLLATE NOCASE,
    Name             TEXT COLLATE NOCASE,
    ParentEventTypes TEXT COLLATE NOCASE,
    Ord              INTEGER DEFAULT 0
);
GO
CREATE UNIQUE INDEX IX_tbl_MarketTypes_Code ON tbl_MarketTypes (Code);
GO
-- Every type named by a sport's DefaultMarketType or by a start configuration.
-- A type the exchange adds later gets Ord 0.
INSERT INTO tbl_MarketTypes (ID, Code, Name, ParentEventTypes, Ord) VALUES
    (1, 'WIN', 'WIN', 'Horse Racing,Greyhound Racing', 1),
    (2, 'MATCH_ODDS', 'MATCH_ODDS', 'Soccer,Tennis,Cricket,Rugby Union,Rugby League,Bowls,Volleyball,Snooker,American Football,Baseball,Basketball,Ice Hockey,Australian Rules,Handball,Darts,Mixed Martial Arts,Pool', 1),
    (3, 'PLACE', 'PLACE', 'Horse Racing,Greyhound Racing', 2),
    (4, 'EACH_WAY', 'EACH_WAY', 'Horse Racing', 3),
    (5, 'FORECAST', 'FORECAST', 'Horse Racing,Greyhound Racing,Motor Sport', 4),
    (6, 'REV_FORECAST', 'REV_FORECAST', 'Horse Racing', 5),
    (7, 'OTHER_PLACE', 'OTHER_PLACE', 'Horse Racing', 10),
    (8, 'WINNER', 'WINNER', 'Soccer,Tennis,Golf,Cricket,Rugby Union,Rugby League,Boxing,Motor Sport,E-Sports,Bowls,Volleyball,Athletics,Snooker,American Football,Baseball,Winter Sports,Basketball,Ice Hockey,Australian Rules,Handball,Darts,Mixed Martial Arts,Pool', 10),
    (9, 'OUTRIGHT_WINNER', 'OUTRIGHT_WINNER', 'Special Bets,Cycling,Chess', 10),
    (10, 'SPECIAL', 'SPECIAL', 'Financial Bets', 10),
    (11, 'NONSPORT', 'NONSPORT', 'Politics,Special Bets,Financial Bets', 10),
    (12, 'BOTH_TEAMS_TO_SCORE', 'BOTH_TEAMS_TO_SCORE', 'Soccer', 10),
    (13, 'CORRECT_SCORE', 'CORRECT_SCORE', 'Soccer', 10),
    (14, 'OVER_UNDER_25', 'OVER_UNDER_25', 'Soccer', 10),
    (15, 'TOURNAMENT_WINNER', 'TOURNAMENT_WINNER', 'Tennis', 10);
GO

CREATE TABLE tbl_Racecourses (
    ID          INTEGER PRIMARY KEY AUTOINCREMENT,
    CountryCode TEXT COLLATE NOCASE,
    Name        TEXT COLLATE NOCASE
);
GO
INSERT INTO tbl_Racecourses (ID, CountryCode, Name) VALUES
    (1, 'US', 'Delaware Park'),
    (2, 'GB', 'Kempton'),
    (3, 'AU', 'Rockhampton');
GO

CREATE TABLE tbl_Currencies (
    ID                     INTEGER PRIMARY KEY AUTOINCREMENT,
    Code                   TEXT COLLATE NOCASE,
    Description            TEXT COLLATE NOCASE,
    symbol                 TEXT COLLATE NOCASE,
    RateGBP                REAL,
    minimumStake           REAL,
    minimumRangeStake      REAL,
    minimumBSPLayLiability REAL
);
GO
INSERT INTO tbl_Currencies (ID, Code, Description, symbol, RateGBP, minimumStake, minimumRangeStake, minimumBSPLayLiability) VALUES
    (1, 'GBP', 'Pound', '£', 1.0000, 2.00, 1.00, 10.00),
    (2, 'USD', 'American Dollar', '$', 1.5187, 4.00, 2.00, 20.00),
    (3, 'EUR', 'Euro', '€', 1.1757, 2.00, 2.00, 20.00),
    (4, 'AUD', 'Australian Dollar', '$', 1.4567, 5.00, 3.00, 30.00),
    (5, 'CAD', 'Canadian Dollar', '$', 1.5512, 6.00, 3.00, 30.00),
    (6, 'DKK', 'Danish Krone', 'Kr', 8.7635, 30.00, 15.00, 150.00),
    (7, 'HKD', 'Hong Kong Dollar', '$', 11.7890, 25.00, 15.00, 125.00),
    (8, 'NOK', 'Norwegian Krone', 'Kr', 8.8667, 30.00, 15.00, 150.00),
    (9, 'SGD', 'Singapore Dollar', '$', 1.8988, 6.00, 1.00, 30.00),
    (10, 'SEK', 'Sweden Krona', 'Kr', 9.8367, 30.00, 15.00, 150.00);
GO

-- Expected in-play duration of a race by its distance in metres: the band with
-- from_m <= distance <= to_m. The bounds are numbers, so a distance bound as a
-- parameter compares numerically. 3250 m lies in two bands (170 and 200 s).
CREATE TABLE tbl_DistIPSeconds (
    from_m INTEGER,
    to_m   INTEGER,
    sec    INTEGER
);
GO
INSERT INTO tbl_DistIPSeconds (from_m, to_m, sec) VALUES
    (0, 200, 8), (201, 400, 18), (401, 600, 28), (601, 800, 38), (801, 899, 48), (900, 1100, 50),
    (1101, 1200, 60), (1201, 1450, 64), (1451, 1550, 72), (1700, 2050, 100), (2051, 2500, 130),
    (2501, 3000, 160), (3250, 9999, 200), (1551, 1699, 75), (3001, 3100, 165), (3101, 3250, 170);
GO
