-- Host isolation for a site's peripheral database on PostgreSQL: each host logs in with a
-- role of its own, and row-level security lets that role write only the rows of the host it
-- is mapped to. Every host still reads the whole fleet. The tables' owner is not held to the
-- policies (it sets up and upgrades the tables).
--
-- Run once, after the tables exist, as an administrator who may create roles and owns or
-- may alter the tables (the database's superuser, say):
--
--     psql -v ON_ERROR_STOP=1 -d peripherals -f host-isolation.sql
--
-- Running it again changes nothing. Then, for each host (its name as the rows carry it: the
-- HOST column of `tandril list --all-hosts`, or the host's $TANDRIL_HOST_ID):
--
--     CREATE ROLE printhost_7 LOGIN PASSWORD '...' IN ROLE tandril_host_group;
--     INSERT INTO tandril_hosts (role, host) VALUES ('printhost_7', 'HOST-NAME');
--
-- To turn it off again: ALTER TABLE peripherals DISABLE ROW LEVEL SECURITY; and the same for
-- status_events, counter_readings and inventory.

BEGIN;

-- The group every host's role belongs to: what a host may do at all.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tandril_host_group') THEN
    CREATE ROLE tandril_host_group NOLOGIN;
  END IF;
END
$$;

-- Which role writes for which host. Only the administrator changes it.
CREATE TABLE IF NOT EXISTS tandril_hosts (
  role name PRIMARY KEY,
  host text NOT NULL UNIQUE
);

DO $$
BEGIN
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO tandril_host_group', current_database());
END
$$;
GRANT USAGE ON SCHEMA public TO tandril_host_group;
GRANT SELECT ON tandril_schema, tandril_hosts TO tandril_host_group;
GRANT SELECT, INSERT, UPDATE ON peripherals TO tandril_host_group;
GRANT SELECT, INSERT, UPDATE, DELETE ON status_events, counter_readings, inventory
  TO tandril_host_group;

-- The host the session's role writes for; null (nothing may be written) for a role that is
-- not mapped.
CREATE OR REPLACE FUNCTION tandril_own_host() RETURNS text
  LANGUAGE sql STABLE
  AS 'SELECT host FROM tandril_hosts WHERE role = current_user';
GRANT EXECUTE ON FUNCTION tandril_own_host() TO tandril_host_group;

ALTER TABLE peripherals ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON peripherals;
DROP POLICY IF EXISTS tandril_add ON peripherals;
DROP POLICY IF EXISTS tandril_change ON peripherals;
DROP POLICY IF EXISTS tandril_remove ON peripherals;
CREATE POLICY tandril_read ON peripherals FOR SELECT USING (true);
CREATE POLICY tandril_add ON peripherals FOR INSERT WITH CHECK (host = tandril_own_host());
CREATE POLICY tandril_change ON peripherals FOR UPDATE
  USING (host = tandril_own_host()) WITH CHECK (host = tandril_own_host());
CREATE POLICY tandril_remove ON peripherals FOR DELETE USING (host = tandril_own_host());

-- A status record belongs to its peripheral's host.
ALTER TABLE status_events ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON status_events;
DROP POLICY IF EXISTS tandril_write ON status_events;
CREATE POLICY tandril_read ON status_events FOR SELECT USING (true);
CREATE POLICY tandril_write ON status_events FOR ALL
  USING (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()));

-- So do its counter readings and its inventory.
ALTER TABLE counter_readings ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON counter_readings;
DROP POLICY IF EXISTS tandril_write ON counter_readings;
CREATE POLICY tandril_read ON counter_readings FOR SELECT USING (true);
CREATE POLICY tandril_write ON counter_readings FOR ALL
  USING (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()));
ALTER TABLE inventory ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON inventory;
DROP POLICY IF EXISTS tandril_write ON inventory;
CREATE POLICY tandril_read ON inventory FOR SELECT USING (true);
CREATE POLICY tandril_write ON inventory FOR ALL
  USING (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT id FROM peripherals WHERE host = tandril_own_host()));

COMMIT;
