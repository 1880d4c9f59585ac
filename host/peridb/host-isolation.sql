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
-- Run it again after an upgrade of the schema: tables a new version adds get no rights for
-- the host group until then (the hosts cannot write them, nor read them), and their policies
-- come with it.
--
-- To turn it off again: ALTER TABLE peripherals DISABLE ROW LEVEL SECURITY; and the same for
-- status_events, counter_readings, inventory, supply_reads, supplies and host_names. The
-- bounds on what a host holds (below) may stay.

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
CREATE TABLE IF NOT EXISTS public.tandril_hosts (
  role name PRIMARY KEY,
  host text NOT NULL UNIQUE
);

-- A host role makes no temporary tables: pg_temp comes first in a session's search path, so
-- a temporary table could stand in for one of ours wherever a name is left unqualified.
-- Temporary tables are a right every role has through PUBLIC, so it is taken from PUBLIC;
-- the database's owner keeps it, and a role that needs one is granted it by name.
DO $$
BEGIN
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO tandril_host_group', current_database());
  EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
  EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM tandril_host_group', current_database());
END
$$;
GRANT USAGE ON SCHEMA public TO tandril_host_group;
GRANT SELECT ON public.tandril_schema, public.tandril_hosts TO tandril_host_group;
-- Identifiers are the server's: a host names no id when it adds a row and changes none.
REVOKE ALL ON public.peripherals, public.status_events FROM tandril_host_group;
GRANT SELECT ON public.peripherals, public.status_events TO tandril_host_group;
GRANT INSERT (host, name, port, type, first_seen, last_seen),
      UPDATE (host, name, port, type, first_seen, last_seen), DELETE
  ON public.peripherals TO tandril_host_group;
GRANT INSERT (peripheral, first_at, last_at, present, code, online, lines, display, held_by),
      UPDATE (first_at, last_at, present, code, online, lines, display, held_by), DELETE
  ON public.status_events TO tandril_host_group;
REVOKE ALL ON public.counter_readings, public.inventory FROM tandril_host_group;
GRANT SELECT ON public.counter_readings, public.inventory TO tandril_host_group;
GRANT INSERT (peripheral, first_at, last_at, flags, pages, added),
      UPDATE (last_at), DELETE
  ON public.counter_readings TO tandril_host_group;
GRANT INSERT (peripheral, read_at, ignored, model, device_id, serial, config),
      UPDATE (read_at, ignored, model, device_id, serial, config)
  ON public.inventory TO tandril_host_group;
REVOKE ALL ON public.supply_reads, public.supplies, public.host_names FROM tandril_host_group;
GRANT SELECT ON public.supply_reads, public.supplies, public.host_names TO tandril_host_group;
GRANT INSERT (peripheral, read_at), UPDATE (read_at) ON public.supply_reads TO tandril_host_group;
GRANT INSERT (peripheral, position, supply, level, max_capacity, kind, description), DELETE
  ON public.supplies TO tandril_host_group;
GRANT INSERT (host, name, recorded_at), UPDATE (name, recorded_at)
  ON public.host_names TO tandril_host_group;

-- The host the session's role writes for; null (nothing may be written) for a role that is
-- not mapped. Every name qualified and the search path fixed, pg_temp last, so that nothing
-- a session makes can stand in for the mapping.
CREATE OR REPLACE FUNCTION public.tandril_own_host() RETURNS text
  LANGUAGE sql STABLE
  SET search_path = pg_catalog, pg_temp
  AS 'SELECT h.host FROM public.tandril_hosts h WHERE h.role = pg_catalog.current_user()';
REVOKE ALL ON FUNCTION public.tandril_own_host() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.tandril_own_host() TO tandril_host_group;

-- What a host's role may write behind the library's back stays within the bounds the library
-- keeps itself, so that the hosts reading the fleet never read more: the newest 1000 page
-- counter readings of a peripheral (as its status history keeps its newest 500), 1024
-- peripherals a host, and texts no longer than the records that carry them. Rows from before
-- are left as they are (the reads bound them).
CREATE OR REPLACE FUNCTION public.tandril_bound_counters() RETURNS trigger
  LANGUAGE plpgsql
  SET search_path = pg_catalog, pg_temp
  AS $$
BEGIN
  DELETE FROM public.counter_readings WHERE peripheral = NEW.peripheral AND id <= (
    SELECT c.id FROM public.counter_readings c WHERE c.peripheral = NEW.peripheral
    ORDER BY c.id DESC OFFSET 1000 LIMIT 1);
  RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER tandril_counters_bounded AFTER INSERT ON public.counter_readings
  FOR EACH ROW EXECUTE FUNCTION public.tandril_bound_counters();
CREATE OR REPLACE FUNCTION public.tandril_bound_peripherals() RETURNS trigger
  LANGUAGE plpgsql
  SET search_path = pg_catalog, pg_temp
  AS $$
BEGIN
  IF (SELECT count(*) FROM public.peripherals p WHERE p.host = NEW.host) >= 1024 THEN
    RAISE EXCEPTION 'host % has 1024 peripherals already', NEW.host
      USING ERRCODE = 'check_violation';
  END IF;
  RETURN NEW;
END
$$;
CREATE OR REPLACE TRIGGER tandril_peripherals_bounded BEFORE INSERT ON public.peripherals
  FOR EACH ROW EXECUTE FUNCTION public.tandril_bound_peripherals();
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint
                 WHERE conname = 'tandril_status_texts'
                   AND conrelid = 'public.status_events'::regclass) THEN
    ALTER TABLE public.status_events ADD CONSTRAINT tandril_status_texts
      CHECK (octet_length(display) < 128 AND octet_length(held_by) < 64) NOT VALID;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint
                 WHERE conname = 'tandril_inventory_texts'
                   AND conrelid = 'public.inventory'::regclass) THEN
    ALTER TABLE public.inventory ADD CONSTRAINT tandril_inventory_texts
      CHECK (octet_length(model) < 128 AND octet_length(serial) < 64
             AND octet_length(device_id) < 1024 AND octet_length(config) < 1024) NOT VALID;
  END IF;
END
$$;

ALTER TABLE public.peripherals ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.peripherals;
DROP POLICY IF EXISTS tandril_add ON public.peripherals;
DROP POLICY IF EXISTS tandril_change ON public.peripherals;
DROP POLICY IF EXISTS tandril_remove ON public.peripherals;
CREATE POLICY tandril_read ON public.peripherals FOR SELECT USING (true);
CREATE POLICY tandril_add ON public.peripherals FOR INSERT
  WITH CHECK (host = public.tandril_own_host());
CREATE POLICY tandril_change ON public.peripherals FOR UPDATE
  USING (host = public.tandril_own_host()) WITH CHECK (host = public.tandril_own_host());
CREATE POLICY tandril_remove ON public.peripherals FOR DELETE
  USING (host = public.tandril_own_host());

-- A status record belongs to its peripheral's host.
ALTER TABLE public.status_events ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.status_events;
DROP POLICY IF EXISTS tandril_write ON public.status_events;
CREATE POLICY tandril_read ON public.status_events FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.status_events FOR ALL
  USING (peripheral IN (SELECT p.id FROM public.peripherals p
                        WHERE p.host = public.tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT p.id FROM public.peripherals p
                             WHERE p.host = public.tandril_own_host()));

-- So do its page counter readings and its inventory.
ALTER TABLE public.counter_readings ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.counter_readings;
DROP POLICY IF EXISTS tandril_write ON public.counter_readings;
CREATE POLICY tandril_read ON public.counter_readings FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.counter_readings FOR ALL
  USING (peripheral IN (SELECT p.id FROM public.peripherals p
                        WHERE p.host = public.tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT p.id FROM public.peripherals p
                             WHERE p.host = public.tandril_own_host()));
ALTER TABLE public.inventory ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.inventory;
DROP POLICY IF EXISTS tandril_write ON public.inventory;
CREATE POLICY tandril_read ON public.inventory FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.inventory FOR ALL
  USING (peripheral IN (SELECT p.id FROM public.peripherals p
                        WHERE p.host = public.tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT p.id FROM public.peripherals p
                             WHERE p.host = public.tandril_own_host()));

-- So do its supplies.
ALTER TABLE public.supply_reads ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.supply_reads;
DROP POLICY IF EXISTS tandril_write ON public.supply_reads;
CREATE POLICY tandril_read ON public.supply_reads FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.supply_reads FOR ALL
  USING (peripheral IN (SELECT p.id FROM public.peripherals p
                        WHERE p.host = public.tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT p.id FROM public.peripherals p
                             WHERE p.host = public.tandril_own_host()));
ALTER TABLE public.supplies ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.supplies;
DROP POLICY IF EXISTS tandril_write ON public.supplies;
CREATE POLICY tandril_read ON public.supplies FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.supplies FOR ALL
  USING (peripheral IN (SELECT p.id FROM public.peripherals p
                        WHERE p.host = public.tandril_own_host()))
  WITH CHECK (peripheral IN (SELECT p.id FROM public.peripherals p
                             WHERE p.host = public.tandril_own_host()));

-- A host names only itself.
ALTER TABLE public.host_names ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS tandril_read ON public.host_names;
DROP POLICY IF EXISTS tandril_write ON public.host_names;
CREATE POLICY tandril_read ON public.host_names FOR SELECT USING (true);
CREATE POLICY tandril_write ON public.host_names FOR ALL
  USING (host = public.tandril_own_host()) WITH CHECK (host = public.tandril_own_host());

COMMIT;
